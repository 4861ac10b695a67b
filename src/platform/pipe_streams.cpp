/*
 * Moves bytes through pipes without blocking: reads go through an asio stream, writes straight to
 * the descriptor, and a full or empty pipe becomes a plain result. The reading end shares its
 * descriptor number with its probes through one atomic, where -1 means closed. After a short
 * write, the caller waits for room before writing the rest.
 */
#include "platform/pipe_streams.hpp"

#include <boost/system/system_error.hpp>

#include "core/error.hpp"
#include "platform/fds.hpp"

namespace mendrel::platform {

PipeReadEnd::PipeReadEnd(const boost::asio::any_io_executor& executor, UniqueFd fd) : stream_(executor) {
    const int raw = fd.get();
    try {
        stream_.assign(raw);
        // Released only once the stream has taken the number: if assign throws, `fd` still owns
        // the descriptor and closes it.
        fd.release();
        // Reads are made by read_now, which must never wait: the runtime
        // waits for input instead.
        stream_.non_blocking(true);
    } catch (const boost::system::system_error& e) {
        throw Error(e.what());
    }
    open_fd_->store(raw);
}

ReadNow PipeReadEnd::read_now(std::span<char> into) {
    for (;;) {
        boost::system::error_code ec;
        const size_t n = stream_.read_some(boost::asio::buffer(into.data(), into.size()), ec);
        if (ec == boost::asio::error::interrupted) continue;
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
            return ReadNow{.bytes = n, .empty = true};
        return ReadNow{.bytes = n, .ended = bool(ec)};
    }
}

bool InputProbe::input_waiting() const {
    if (!fd_) return false;
    const int fd = fd_->load();
    if (fd < 0) return false;
    const auto ready = poll_fd(fd, 0);
    return ready.ok() && ready.value().ready && ready.value().readable;
}

void PipeReadEnd::close() {
    // Withdrawn before the close, so a probe that loads it later does not poll a number the system
    // may have reused.
    open_fd_->store(-1);
    boost::system::error_code ignored;
    stream_.close(ignored);
}

PipeWriteEnd::PipeWriteEnd(UniqueFd fd) : fd_(std::move(fd)) { set_nonblocking(fd_.get()); }

// A full pipe gives the count so far, 0 included: with 6 of 10 bytes taken, the caller goes on
// from the 7th. A failure gives nothing, even if earlier bytes went.
std::optional<size_t> PipeWriteEnd::write_now(const char* data, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const auto n = write_some(fd_.get(), data + done, size - done);
        if (n.ok() && n.value() > 0) {
            done += n.value();
            continue;
        }
        if (!n.ok() && n.error().would_block()) break;
        return std::nullopt;
    }
    return done;
}

void PipeWriteEnd::wait_for_room(const UniqueFd& wake) const {
    FdWatch fds[2] = {{.fd = fd_.get(), .for_write = true}, {.fd = wake.get()}};
    poll_fds(fds, -1);
}

}  // namespace mendrel::platform
