// The case-result spool: entries written whole or not at all, resumed with
// their hygiene and quarantine, stripped, removed, or kept in memory.

#include "agent/cases/spool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "agent/api/envelope.hpp"
#include "agent/support/case_result.hpp"
#include "core/sha256.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

// Spools small results into a temporary state folder and checks them from two sides: the spool's
// own index (entries, bytes, unreadable) and the files below "cases" and "cases-quarantine". An
// entry is a folder named by its run id, with entry.json and one file per piece of evidence, named
// 0, 1, 2. Tests damage these files by hand and then resume or load, to see what is kept, set
// aside or removed. Throughout, the spool's byte total has to follow its entries, also when one is
// replaced, stripped or set aside.
runner::RunResult case_result(uint32_t attempt = 1, std::vector<std::string> evidence = {"png-bytes", "{}", "log"}) {
    runner::RunResult r = test::case_run_result(attempt);
    runner::Step step;
    step.name = "s";
    r.steps.push_back(step);
    for (size_t i = 0; i < evidence.size(); ++i)
        test::add_evidence(r, "evidence-" + std::to_string(i), "application/octet-stream", evidence[i], 0);
    return r;
}

// Looks at a link itself, not at its target, and cuts off the file type bits, so that a folder
// compares as plain 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::string read(const fs::path& p) { return platform::read_file(p); }

class Spool : public ::testing::Test {
protected:
    fs::path cases() const { return state / "cases"; }
    fs::path quarantine() const { return state / "cases-quarantine"; }

    // An entry written by one spool, resumed by the next.
    Uuid spooled(runner::RunResult r) {
        auto spool = resume_spool(state);
        Uuid id = r.run_id;
        spool.spool_result(test::masked(std::move(r)));
        return id;
    }

    test::TempFolder folder{"spool-test-"};
    // Members are initialised in the order they are declared, so the folder must stay above this
    // path taken from it.
    const fs::path state = folder.path;
};

TEST_F(Spool, AnEntryIsWrittenWholeAndReadBackByteForByte) {
    // A usable state folder gives the disk budget; the memory budget belongs to a spool without a
    // folder.
    auto spool = resume_spool(state);
    EXPECT_EQ(spool.budget, kDiskSpoolBudget);
    auto r = case_result();
    const auto original = r;
    spool.spool_result(test::masked(r));

    const fs::path entry = cases() / r.run_id.text();
    EXPECT_EQ(mode_of(cases()), 0700u);
    EXPECT_EQ(mode_of(entry), 0700u);
    for (auto name : {"entry.json", "0", "1", "2"}) EXPECT_EQ(mode_of(entry / name), 0600u) << name;
    EXPECT_EQ(read(entry / "1"), "{}");
    EXPECT_FALSE(fs::exists(cases() / (r.run_id.text() + ".tmp")));

    auto envelope = parse_envelope(read(entry / "entry.json"));
    ASSERT_EQ(envelope.files.size(), 3u);
    // The reference holds the length and the SHA-256 of the file: "png-bytes" is 9 bytes long.
    // Loading relies on both to notice a changed file.
    EXPECT_EQ(envelope.files[0], (FileRef{9, sha256_hex(std::string("png-bytes"))}));
    // The bytes live in the numbered files only; entry.json carries the evidence without them.
    EXPECT_TRUE(envelope.result.evidence[0].bytes.empty());

    ASSERT_EQ(spool.entries.size(), 1u);
    const auto& slot = spool.entries.begin()->second;
    // Once the entry is on disk the slot holds no result, just what is needed to find and count
    // it. Loading reads the files again.
    EXPECT_FALSE(slot.result);
    EXPECT_EQ(slot.case_id, *r.case_id);
    EXPECT_EQ(slot.attempt, 1u);
    // The size counts entry.json and the evidence: "png-bytes", "{}" and "log" add 9 + 2 + 3 = 14
    // bytes.
    EXPECT_EQ(slot.size, fs::file_size(entry / "entry.json") + 9 + 2 + 3);
    EXPECT_EQ(spool.bytes, slot.size);

    auto loaded = spool.load_for_upload(r.run_id);
    ASSERT_TRUE(loaded);
    ASSERT_EQ((*loaded)->evidence.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*loaded)->evidence[i].bytes, original.evidence[i].bytes);
    EXPECT_EQ((*loaded)->case_id, original.case_id);
    EXPECT_EQ((*loaded)->steps[0].evidence, original.steps[0].evidence);

    // The next start finds it again with the same size.
    auto resumed = resume_spool(state);
    ASSERT_EQ(resumed.entries.size(), 1u);
    EXPECT_EQ(resumed.bytes, spool.bytes);
    EXPECT_EQ(resumed.unreadable, 0u);
}

TEST_F(Spool, RunIdsAscendWhateverTheSpoolingOrderAndASecondSpoolReplacesTheFirst) {
    auto spool = resume_spool(state);
    auto a = case_result();
    auto b = case_result();
    // The result made first has the lower run id, so spooling b before a shows that the order
    // comes from the ids and not from the calls.
    spool.spool_result(test::masked(b));
    spool.spool_result(test::masked(a));
    EXPECT_EQ(spool.run_ids(), (std::vector<Uuid>{a.run_id, b.run_id}));

    // Same run id, but no evidence: this must replace the first entry instead of adding a third.
    auto again = a;
    again.evidence.clear();
    again.steps[0].evidence.clear();
    spool.spool_result(test::masked(again));
    EXPECT_EQ(spool.entries.size(), 2u);
    uint64_t total = 0;
    for (auto& [id, slot] : spool.entries) total += slot.size;
    // The replaced entry's size has to leave the total, or the budget would be charged twice for
    // one run id.
    EXPECT_EQ(spool.bytes, total);
    // The old folder is replaced as a whole; writing over it would leave the first version's
    // evidence files behind.
    EXPECT_FALSE(fs::exists(cases() / a.run_id.text() / "0"));
}

TEST_F(Spool, AResultOfNoCaseIsNotSpooled) {
    test::LogCapture logs("mendrel_agent::spool=error");
    auto spool = resume_spool(state);
    auto r = case_result();
    r.case_id.reset();
    spool.spool_result(test::masked(r));
    EXPECT_TRUE(spool.entries.empty());
    // is_empty throws for a path that does not exist, so this also shows that resuming created the
    // folder.
    EXPECT_TRUE(fs::is_empty(cases()));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("a case result without its case is not spooled"), std::string::npos);
}

// What a start finds in "cases", and what it makes of it.
TEST_F(Spool, ResumeRemovesIncompleteEntriesAndSetsUnreadableOnesAside) {
    auto good = case_result();
    auto upper = case_result();
    auto moved = case_result();
    auto no_case = case_result();
    auto short_file = case_result();
    auto missing_json = case_result();
    {
        // All written by one runner before the stop.
        auto before = resume_spool(state);
        // One result stays good and five are damaged below, each in a different way. Two more bad
        // entries are written by hand.
        for (auto* r : {&good, &upper, &moved, &no_case, &short_file, &missing_json}) before.spool_result(test::masked(*r));
    }

    auto write = [&](const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    };
    // A stop while writing: both the folder and a stray file.
    write(cases() / (Uuid::v7().text() + ".tmp") / "0", "half");
    // A plain file directly in "cases", where the one before is a folder: both kinds of leftover
    // must go.
    write(cases() / "x.tmp", "");
    // Entries that cannot stand.
    const std::string not_a_uuid = "not-a-uuid";
    // The name has 10 characters, the number the parse error in the log gives as found.
    write(cases() / not_a_uuid / "entry.json", "{}");
    // The byte 0xff occurs nowhere in valid UTF-8, so this name cannot be treated as text; it must
    // still reach the quarantine byte for byte.
    const std::string raw = std::string("bad\xff") + "name";
    write(cases() / raw / "entry.json", "{}");
    std::string upper_name = upper.run_id.text();
    // In upper case the name is no longer the run id's own text, and the entry is set aside for
    // it. The cast is needed because toupper is undefined for negative char values.
    for (auto& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(cases() / upper.run_id.text(), cases() / upper_name);
    const Uuid other = Uuid::v7();
    // A well-formed name, but entry.json inside still holds the old run id.
    fs::rename(cases() / moved.run_id.text(), cases() / other.text());
    auto text = read(cases() / no_case.run_id.text() / "entry.json");
    auto envelope = parse_envelope(text);
    envelope.result.case_id.reset();
    fs::remove(cases() / no_case.run_id.text() / "entry.json");
    // The file references are kept as they were, so the missing case is the only thing wrong with
    // this entry.
    write(cases() / no_case.run_id.text() / "entry.json", serialize_envelope(test::masked(envelope.result), envelope.files));
    fs::remove(cases() / short_file.run_id.text() / "1");
    // The envelope says 2 bytes for "{}", and the file now has 3, so the length alone gives it
    // away.
    write(cases() / short_file.run_id.text() / "1", "{}!");
    fs::remove(cases() / missing_json.run_id.text() / "entry.json");
    // A quarantine that already holds one of the names.
    write(quarantine() / not_a_uuid / "old", "");

    // Capturing starts after the damage is done, so the lines are those of the resume below.
    test::LogCapture logs("mendrel_agent::spool=info");
    auto spool = resume_spool(state);
    EXPECT_EQ(spool.run_ids(), std::vector<Uuid>{good.run_id});
    // The seven are the two hand-written names, the upper-case one, the moved one, the one without
    // a case, the one with the wrong length and the one without entry.json. The two .tmp leftovers
    // are removed and not counted.
    EXPECT_EQ(spool.unreadable, 7u);
    for (auto& p : fs::directory_iterator(cases()))
        EXPECT_EQ(p.path().filename(), good.run_id.text()) << "left in cases: " << p.path();

    std::vector<std::string> set_aside;
    for (auto& p : fs::directory_iterator(quarantine())) set_aside.push_back(p.path().filename().native());
    std::sort(set_aside.begin(), set_aside.end());
    EXPECT_EQ(set_aside.size(), 8u);  // seven, and the one found there before
    EXPECT_TRUE(std::count(set_aside.begin(), set_aside.end(), raw));
    EXPECT_TRUE(std::count(set_aside.begin(), set_aside.end(), upper_name));
    // The quarantine already had this name, so the newcomer gets a suffix after a dash. The older
    // folder keeps its bare name and does not match the prefix.
    EXPECT_EQ(std::count_if(set_aside.begin(), set_aside.end(),
                            [&](const std::string& n) { return n.rfind(not_a_uuid + "-", 0) == 0; }),
              1);

    auto lines = logs.lines();
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("removing an incomplete case result (the runner stopped while writing it)"));
    EXPECT_TRUE(has("(its run id differs from its name); set aside in " + quarantine().string()));
    EXPECT_TRUE(has("(it answers no case)"));
    EXPECT_TRUE(has("(evidence 1 has 3 bytes, not 2)"));
    EXPECT_TRUE(has("(entry.json: No such file or directory (os error 2))"));
    EXPECT_TRUE(has("(invalid length: expected length 32 for simple format, found 10)"));
    EXPECT_TRUE(has("resuming spooled case results"));
}

TEST_F(Spool, EvidenceThatNoLongerMatchesItsHashIsNeverUploaded) {
    auto spool = resume_spool(state);
    auto r = case_result();
    spool.spool_result(test::masked(r));
    // Same length, other bytes.
    fs::remove(cases() / r.run_id.text() / "0");
    // Nine bytes as before, so the length check passes and only the hash can tell the difference.
    std::ofstream(cases() / r.run_id.text() / "0") << "PNG-bytes";
    EXPECT_FALSE(spool.load_for_upload(r.run_id));
    EXPECT_TRUE(spool.entries.empty());
    EXPECT_EQ(spool.bytes, 0u);
    EXPECT_EQ(spool.unreadable, 1u);
    EXPECT_TRUE(fs::exists(quarantine() / r.run_id.text() / "entry.json"));
    // After the first failed load the entry is out of the index, and asking for it again just
    // gives nothing.
    EXPECT_FALSE(spool.load_for_upload(r.run_id));
}

TEST_F(Spool, DroppingEvidenceRewritesTheEntryWithoutFiles) {
    auto spool = resume_spool(state);
    auto r = case_result();
    spool.spool_result(test::masked(r));
    spool.drop_evidence(r.run_id);
    const fs::path entry = cases() / r.run_id.text();
    std::vector<std::string> names;
    for (auto& p : fs::directory_iterator(entry)) names.push_back(p.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"entry.json"});
    auto envelope = parse_envelope(read(entry / "entry.json"));
    EXPECT_TRUE(envelope.files.empty());
    EXPECT_TRUE(envelope.result.evidence.empty());
    // The step's references must go together with the evidence, or they would point at entries
    // that no longer exist.
    EXPECT_TRUE(envelope.result.steps[0].evidence.empty());
    EXPECT_EQ(spool.entries.at(r.run_id).size, fs::file_size(entry / "entry.json"));
    EXPECT_EQ(spool.bytes, fs::file_size(entry / "entry.json"));
    auto loaded = spool.load_for_upload(r.run_id);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE((*loaded)->evidence.empty());

    // An entry that vanished cannot be stripped: it is set aside.
    auto gone = case_result();
    spool.spool_result(test::masked(gone));
    fs::remove(cases() / gone.run_id.text() / "entry.json");
    // Stripping needs the stored entry to rewrite it; with entry.json gone there is nothing to
    // rewrite from.
    spool.drop_evidence(gone.run_id);
    EXPECT_FALSE(spool.entries.count(gone.run_id));
    EXPECT_EQ(spool.unreadable, 1u);
}

TEST_F(Spool, RemoveTakesTheFolderAndToleratesWhatIsAlreadyGone) {
    test::LogCapture logs("mendrel_agent::spool=warn");
    auto spool = resume_spool(state);
    auto r = case_result();
    spool.spool_result(test::masked(r));
    spool.remove(r.run_id);
    EXPECT_FALSE(fs::exists(cases() / r.run_id.text()));
    EXPECT_TRUE(spool.entries.empty());
    EXPECT_EQ(spool.bytes, 0u);
    // A run id the spool no longer knows is no error, and neither is the folder deleted behind its
    // back below. The empty log at the end covers both.
    spool.remove(r.run_id);

    auto r2 = case_result();
    spool.spool_result(test::masked(r2));
    fs::remove_all(cases() / r2.run_id.text());
    spool.remove(r2.run_id);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Spool, RemovalNeverFollowsLinks) {
    const fs::path outside = state / "outside";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "inner" / "keep") << "x";
    fs::create_directories(state / "tree");
    fs::create_directory_symlink(outside, state / "tree" / "link");
    // One link is the path to be removed itself, the other sits inside a removed tree; following
    // either would delete "keep".
    fs::create_directory_symlink(outside, state / "top-link");

    remove_spool_path(state / "top-link");
    // symlink_status looks at the link itself. A plain exists would also say false for a link left
    // behind with its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(state / "top-link")));
    remove_spool_path(state / "tree");
    EXPECT_FALSE(fs::exists(state / "tree"));
    EXPECT_TRUE(fs::exists(outside / "inner" / "keep"));
    remove_spool_path(state / "never-there");
}

TEST_F(Spool, AnUnusableFolderKeepsResultsInMemory) {
    test::LogCapture logs("mendrel_agent::spool=warn");
    // No folder can be created below a plain file, whatever rights the test runs with.
    std::ofstream(state / "blocked") << "a file where the state folder should be";
    auto spool = resume_spool(state / "blocked");
    EXPECT_FALSE(spool.dir);
    EXPECT_FALSE(spool.quarantine);
    EXPECT_EQ(spool.budget, kMemorySpoolBudget);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("case results are spooled in memory: " + (state / "blocked" / "cases").string() + ": "),
              std::string::npos);

    auto r = case_result();
    spool.spool_result(test::masked(r));
    const uint64_t full = spool.bytes;
    // The evidence alone makes 14 bytes; the rest of the result counts against the memory budget
    // too.
    EXPECT_GT(full, 9u + 2 + 3);
    auto loaded = spool.load_for_upload(r.run_id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->evidence[0].bytes, "png-bytes");
    spool.drop_evidence(r.run_id);
    // The bound is full - 13, so at least the 14 bytes of evidence must have left the total.
    EXPECT_LT(spool.bytes, full - 14 + 1);
    EXPECT_TRUE((*spool.load_for_upload(r.run_id))->evidence.empty());
    // There is no quarantine to move anything to, but the count still goes up.
    spool.set_aside("x", "why");
    EXPECT_EQ(spool.unreadable, 1u);
    spool.remove(r.run_id);
    EXPECT_TRUE(spool.entries.empty());
    EXPECT_EQ(spool.bytes, 0u);
}

TEST_F(Spool, AnEntryThatCannotBeWrittenIsKeptInMemory) {
    auto spool = resume_spool(state);
    // The folder was fine at resume, so the spool still expects to write to disk, and the failure
    // comes only with the write itself.
    fs::remove_all(cases());
    std::ofstream(cases()) << "now a file";
    test::LogCapture logs("mendrel_agent::spool=error");
    auto r = case_result();
    spool.spool_result(test::masked(r));
    ASSERT_EQ(spool.entries.size(), 1u);
    // Unlike an entry on disk, the slot now holds the result itself, which is then the only copy
    // until it is uploaded.
    EXPECT_TRUE(spool.entries.at(r.run_id).result);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("writing the case result to " + cases().string() + ": "), std::string::npos);
    EXPECT_NE(lines[0].find("; kept in memory until uploaded"), std::string::npos);
    EXPECT_EQ((*spool.load_for_upload(r.run_id))->evidence.size(), 3u);
}

}  // namespace
}  // namespace mendrel::agent
