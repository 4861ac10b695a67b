/*
 * Keeps finished case results until they are taken out, on disk when the state directory allows it
 * and in memory otherwise. A result enters through spool_result, which tries write_entry and falls
 * back to a slot holding the result itself. Uploading reads it back with load_for_upload, may
 * shrink it with drop_evidence, and ends with remove or set_aside_result. The map of slots and the
 * byte total change together, so the total stays the sum of the slot sizes. After a restart,
 * resume_spool rebuilds both from the folders, using the same load_spool_entry check that later
 * reads use.
 */
#include "agent/cases/spool.hpp"

#include <algorithm>

#include "agent/run/result_size.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/os_error.hpp"

namespace mendrel::agent {

namespace {

constexpr std::string_view kSpoolLog = "mendrel_agent::spool";

// The lossy text of a raw file name, for log lines and messages only.
std::string shown(const std::string& raw) { return utf8::lossy(raw); }

// A slot carries its result exactly when there is no folder to read it from, so the optional
// doubles as the storage marker.
bool is_in_memory_only(const SpoolSlot& slot) { return slot.result.has_value(); }

std::string file_name(size_t index) { return std::to_string(index); }

}  // namespace

void remove_spool_path(const platform::Path& path) {
    const auto facts = platform::path_facts(path, false);
    if (!facts.ok()) {
        // Success for a missing path lets write_entry clear the temporary and final folders
        // without first checking that they exist.
        if (facts.error().not_found()) return;
        throw facts.error().error();
    }
    // A folder goes with everything in it; links inside it are never
    // followed either.
    if (const auto removed = platform::remove_own_tree(path); !removed.ok()) throw removed.error().error();
}

// Checks an entry without reading its evidence: entry.json is parsed, then each listed file is
// compared by size alone. The hashes are left to load_for_upload, which has to read the bytes
// anyway, so a start with a large spool stays cheap.
std::variant<std::pair<Envelope, uint64_t>, std::string> load_spool_entry(const platform::Path& entry) {
    std::string text;
    try {
        text = platform::read_file(entry / "entry.json");
    } catch (const Error& e) {
        return fmt::format("entry.json: {}", e.root());
    }
    Envelope envelope;
    try {
        envelope = parse_envelope(text);
    } catch (const std::exception& e) {
        return fmt::format("entry.json: {}", e.what());
    }
    // Evidence item i, its record in files and the file named i belong together by position, so
    // the two lists must have equal length before either is indexed.
    if (envelope.files.size() != envelope.result.evidence.size())
        return fmt::format("entry.json lists {} evidence files for {} items", envelope.files.size(),
                           envelope.result.evidence.size());
    // Entry.json counts too: 400 bytes of it with evidence files of 1000 and 24 bytes give 1424,
    // the same sum write_entry reports for a new entry.
    uint64_t size = text.size();
    for (size_t i = 0; i < envelope.files.size(); ++i) {
        auto path = entry / file_name(i);
        const auto facts = platform::path_facts(path);
        if (!facts.ok()) return fmt::format("evidence {}: {}", i, facts.error().text());
        auto actual = facts.value().size;
        if (actual != envelope.files[i].size)
            return fmt::format("evidence {} has {} bytes, not {}", i, actual, envelope.files[i].size);
        size += actual;
    }
    return std::make_pair(std::move(envelope), size);
}

// Turns the folders left by an earlier run back into slots. Each name ends in one of three ways:
// an unfinished folder is removed, an entry that fails a check is set aside, and the rest are
// counted. One bad entry therefore does not stop the others from being resumed.
CaseSpool resume_spool(const platform::Path& state_dir) {
    const platform::Path cases = state_dir / "cases";
    // A default CaseSpool has no dir and the smaller memory budget. The missing dir is what the
    // other methods test before they touch the disk.
    auto in_memory = [&](const std::string& error) {
        log::event(log::Level::warn, kSpoolLog,
                   OwnText(fmt::format("case results are spooled in memory: {}: {}", cases.string(), error)));
        return CaseSpool{};
    };
    try {
        platform::create_private_dirs(cases);
    } catch (const Error& e) {
        return in_memory(e.display());
    }
    CaseSpool spool;
    spool.dir = cases;
    spool.quarantine = state_dir / "cases-quarantine";
    spool.budget = kDiskSpoolBudget;

    // Raw names: a name that is not UTF-8 can still be set aside.
    auto listed = platform::folder_names(cases);
    if (!listed.ok()) return in_memory(listed.error().text());
    std::vector<std::string> names = std::move(listed).value();
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        // Tested before the name is parsed as a run id; otherwise a half-written folder would land
        // in the quarantine and be counted as unreadable. A failed removal is ignored, since the
        // next start tries again.
        if (name.size() >= 4 && name.ends_with(".tmp")) {
            log::event(log::Level::warn, kSpoolLog, "removing an incomplete case result (the runner stopped while writing it)",
                       {log::own("entry", shown(name))});
            try {
                remove_spool_path(cases / name);
            } catch (const Error&) {
            }
            continue;
        }
        auto id = Uuid::parse_any(name);
        if (!id) {
            spool.set_aside(name, json::detail::uuid_fault(shown(name)));
            continue;
        }
        // Entries are found again by the canonical name of their run id;
        // one under another form could never be removed after its upload.
        if (name != id->text()) {
            spool.set_aside(name, "its name is not its run id in lowercase hyphenated form");
            continue;
        }
        auto loaded = load_spool_entry(cases / name);
        if (auto* reason = std::get_if<std::string>(&loaded)) {
            spool.set_aside(name, *reason);
            continue;
        }
        auto& [envelope, size] = std::get<0>(loaded);
        // The map key, the folder name and the run id inside the result must agree, because later
        // calls build the path from the key and the uploader matches the server's answer by that
        // id.
        if (envelope.result.run_id != *id) {
            spool.set_aside(name, "its run id differs from its name");
            continue;
        }
        // Both values are dereferenced for the slot below, and spool_result refuses results
        // without them for the same reason.
        if (!envelope.result.case_id || !envelope.result.attempt) {
            spool.set_aside(name, "it answers no case");
            continue;
        }
        spool.entries[*id] = SpoolSlot{*envelope.result.case_id, size, std::nullopt, *envelope.result.attempt};
        spool.bytes += size;
    }
    if (!spool.entries.empty())
        log::event(log::Level::info, kSpoolLog, "resuming spooled case results",
                   {log::display("results", spool.entries.size()), log::display("bytes", spool.bytes)});
    return spool;
}

// Adds to the total without looking for an older slot under the same id, so callers must take that
// one out first.
void CaseSpool::insert(const Uuid& run_id, SpoolSlot slot) {
    bytes += slot.size;
    entries[run_id] = std::move(slot);
}

// Removes the slot and its share of the total but leaves any folder on disk to the caller. The
// erase destroys the key, so a caller that still needs run_id afterwards must not pass a reference
// to the key inside entries.
std::optional<SpoolSlot> CaseSpool::take(const Uuid& run_id) {
    auto it = entries.find(run_id);
    if (it == entries.end()) return std::nullopt;
    SpoolSlot slot = std::move(it->second);
    entries.erase(it);
    // The total is unsigned; stopping at zero keeps it from wrapping to a huge value.
    bytes = bytes >= slot.size ? bytes - slot.size : 0;
    return slot;
}

// Builds the whole entry in a sibling folder and renames it into place, so the final name appears
// only after the contents are flushed. It sets size only on success. On failure the temporary
// folder may stay behind; the next write for this run id or the next start clears it.
std::optional<std::string> CaseSpool::write_entry(const runner::MaskedResult& masked, uint64_t& size) {
    const runner::RunResult& result = *masked;
    const platform::Path final_dir = *dir / result.run_id.text();
    platform::Path tmp = final_dir;
    tmp += ".tmp";
    try {
        try {
            remove_spool_path(tmp);
        } catch (const Error&) {
        }
        platform::create_private_dirs(tmp);
        write_steps(SpoolWriteStep::FolderCreated);
        std::vector<FileRef> files;
        files.reserve(result.evidence.size());
        // Flushed together once all are written.
        std::vector<platform::NewFile> written;
        written.reserve(result.evidence.size() + 1);
        uint64_t total = 0;
        for (size_t i = 0; i < result.evidence.size(); ++i) {
            const auto& data = result.evidence[i].bytes;
            written.emplace_back(tmp / file_name(i), data);
            // The recorded size is what load_spool_entry checks, and the hash is what
            // load_for_upload checks.
            files.push_back(FileRef{data.size(), sha256_hex(data)});
            total += data.size();
            write_steps(SpoolWriteStep::FileWritten);
        }
        std::string text;
        try {
            text = serialize_envelope(masked, files);
        } catch (const std::exception& e) {
            return e.what();
        }
        written.emplace_back(tmp / "entry.json", text);
        write_steps(SpoolWriteStep::EntryWritten);
        // Every file is flushed, then the folder, which makes their names
        // durable. Only the entry's own files are flushed: a
        // whole-filesystem sync also waited for every other writer's data.
        for (auto& file : written) file.flush();
        platform::sync_dir(tmp);
        write_steps(SpoolWriteStep::Synced);
        // A folder cannot be renamed onto one that still has contents, so an earlier entry of the
        // same run goes first. A failure here is ignored because the rename then reports the
        // problem.
        try {
            remove_spool_path(final_dir);
        } catch (const Error&) {
        }
        if (const auto moved = platform::rename_path(tmp, final_dir); !moved.ok()) throw moved.error().error();
        write_steps(SpoolWriteStep::Renamed);
        // The rename is a change to the parent folder, so the parent needs its own flush before
        // the new name is durable.
        platform::sync_dir(*dir);
        write_steps(SpoolWriteStep::DirSynced);
        size = text.size() + total;
        return std::nullopt;
    } catch (const std::exception& e) {
        return e.what();
    }
}

void CaseSpool::spool_result(runner::MaskedResult result) {
    if (!result->case_id || !result->attempt) {
        log::event(log::Level::error, "mendrel_agent::spool", "a case result without its case is not spooled",
                   {log::id("run_id", result->run_id)});
        return;
    }
    const Uuid run_id = result->run_id;
    // Spooling a run again replaces its slot. With 500 bytes in total and an old slot of 200, a
    // new one of 300 gives 600; without this step the total would be 800.
    take(run_id);
    if (dir) {
        uint64_t size = 0;
        auto failure = write_entry(result, size);
        if (!failure) {
            insert(run_id, SpoolSlot{*result->case_id, size, std::nullopt, *result->attempt});
            return;
        }
        log::event(log::Level::error, kSpoolLog,
                   OwnText(fmt::format("writing the case result to {}: {}; kept in memory until uploaded", dir->string(),
                               *failure)),
                   {log::id("run_id", run_id)});
    }
    const uint64_t size = result_json_size(result);
    // Copied out before the move below: a braced list is evaluated from left to right, so attempt
    // would otherwise be read from a result already moved from.
    const Uuid case_id = *result->case_id;
    const uint32_t attempt = *result->attempt;
    insert(run_id, SpoolSlot{case_id, size, std::move(result), attempt});
}

std::vector<Uuid> CaseSpool::run_ids() const {
    std::vector<Uuid> out;
    out.reserve(entries.size());
    for (const auto& [id, slot] : entries) out.push_back(id);
    return out;
}

// Leaves the slot in place on success, so a failed post can load the same result again; only
// remove or a set-aside ends its stay.
std::optional<runner::MaskedResult> CaseSpool::load_for_upload(const Uuid& run_id) {
    auto it = entries.find(run_id);
    if (it == entries.end()) return std::nullopt;
    if (is_in_memory_only(it->second)) return *it->second.result;
    if (!dir) return std::nullopt;

    const platform::Path entry = *dir / run_id.text();
    // The slot is taken first because set_aside moves the folder but does not touch entries or
    // bytes.
    auto fail = [&](const std::string& reason) -> std::optional<runner::MaskedResult> {
        take(run_id);
        set_aside(run_id.text(), reason);
        return std::nullopt;
    };
    auto loaded = load_spool_entry(entry);
    if (auto* reason = std::get_if<std::string>(&loaded)) return fail(*reason);
    auto& envelope = std::get<0>(loaded).first;
    for (size_t i = 0; i < envelope.files.size(); ++i) {
        std::string data;
        try {
            data = platform::read_file(entry / file_name(i));
        } catch (const Error& e) {
            return fail(fmt::format("evidence {}: {}", i, e.root()));
        }
        // Catches content that changed while keeping its length, which the size check in
        // load_spool_entry lets through.
        if (sha256_hex(data) != envelope.files[i].sha256) return fail(fmt::format("evidence {} does not match its hash", i));
        envelope.result.evidence[i].bytes = std::move(data);
    }
    // Written here from a masked result (write_entry), and read back as it
    // was written.
    return runner::ResultMasker::read_back(std::move(envelope.result));
}

void CaseSpool::drop_evidence(const Uuid& run_id) {
    auto it = entries.find(run_id);
    if (it == entries.end()) return;
    SpoolSlot& slot = it->second;
    if (slot.result) {
        slot.result->strip_evidence();
        const uint64_t size = result_json_size(*slot.result);
        // With a total of 5000, a slot of 4000 that shrinks to 300 leaves 1300. This relies on the
        // total still including the old slot size.
        bytes = bytes - slot.size + size;
        slot.size = size;
        return;
    }
    // Erases the slot that the reference above points to, so each use must return at once.
    auto fail = [&](const std::string& reason) {
        take(run_id);
        set_aside(run_id.text(), reason);
    };
    if (!dir) return fail("no spool directory");
    const platform::Path entry = *dir / run_id.text();
    auto loaded = load_spool_entry(entry);
    if (auto* reason = std::get_if<std::string>(&loaded)) return fail(*reason);
    auto& envelope = std::get<0>(loaded).first;
    const size_t old_files = envelope.files.size();
    // Written here from a masked result, and read back as it was written.
    runner::MaskedResult result = runner::ResultMasker::read_back(std::move(envelope.result));
    result.strip_evidence();
    std::string text;
    try {
        text = serialize_envelope(result, {});
        // A live entry is rewritten in place: the atomic write keeps the old
        // entry.json whole should the runner stop meanwhile.
        platform::write_file_atomic(entry / "entry.json", text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The files go only after the new entry.json, which lists none, is in place. A stop in between
    // leaves files nobody reads; in the opposite order the old entry.json would name missing files
    // and the entry would be refused.
    for (size_t i = 0; i < old_files; ++i)
        platform::remove_own_file(*dir, run_id.text() + "/" + file_name(i));
    bytes = bytes - slot.size + text.size();
    slot.size = text.size();
}

void CaseSpool::remove(const Uuid& run_id) {
    auto slot = take(run_id);
    // A result held in memory has no folder, so taking its slot was the whole removal.
    if (!slot || slot->result || !dir) return;
    try {
        remove_spool_path(*dir / run_id.text());
    } catch (const Error& e) {
        // The slot is already gone, so this run does not post the result again, but a folder left
        // intact is resumed at the next start.
        log::event(log::Level::warn, kSpoolLog, OwnText(fmt::format("removing an uploaded case result: {}", e.display())),
                   {log::id("run_id", run_id)});
    }
}

void CaseSpool::set_aside_result(const Uuid& run_id, const std::string& reason) {
    auto slot = take(run_id);
    if (!slot) return;
    if (!slot->result && dir) return set_aside(run_id.text(), reason);
    // Counted here because this path does not reach set_aside, which does its own counting; each
    // result is counted once either way.
    ++unreadable;
    log::event(log::Level::error, kSpoolLog,
               OwnText(fmt::format("a case result held in memory cannot be posted ({}); dropping it", reason)),
               {log::id("run_id", run_id)});
}

// Works on the folder alone, so it also serves names that have no slot, as in resume_spool. It
// counts the entry before checking for a directory.
void CaseSpool::set_aside(const std::string& name, const std::string& reason) {
    ++unreadable;
    if (!dir || !quarantine) return;
    const platform::Path source = *dir / name;
    platform::Path destination = *quarantine / name;
    try {
        // An earlier entry of the same name is kept: the newcomer gets a hyphen and a fresh id
        // appended to its name.
        if (platform::path_facts(destination, false).ok()) destination = *quarantine / (name + "-" + Uuid::v7().text());
        platform::create_private_dirs(*quarantine);
        if (const auto moved = platform::rename_path(source, destination); !moved.ok()) throw moved.error().error();
        log::event(log::Level::error, kSpoolLog,
                   OwnText(fmt::format("a spooled case result is unreadable ({}); set aside in {}", reason,
                               shown(destination.native()))),
                   {log::own("entry", shown(name))});
    } catch (const Error& e) {
        log::event(log::Level::error, kSpoolLog,
                   OwnText(fmt::format("a spooled case result is unreadable ({}) and could not be set aside ({}); removing it",
                               reason, e.display())),
                   {log::own("entry", shown(name))});
        // Last resort when the move fails: left in place, the entry would be found unreadable
        // again at each start.
        try {
            remove_spool_path(source);
        } catch (const Error&) {
        }
    }
}

}  // namespace mendrel::agent
