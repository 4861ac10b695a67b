#pragma once
// The download events of a browser context: a begun download is entered in
// the run's download table under the page that started it (the current page
// when no page's frame did), and a download passing a bound fails the run
// and is cancelled.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/files/run_files.hpp"

namespace mendrel::runner {

struct PageEvents;
class PageList;

// What the download events of a context reach.
struct DownloadContext {
    std::string context_id;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<RunCaptureStore> capture;
    std::shared_ptr<RunControl> run_control;
    std::shared_ptr<PageList> pages;
    std::shared_ptr<PageEvents> events;
    std::shared_ptr<RunFiles> files;
    boost::asio::any_io_executor executor;
};

// Browser.downloadWillBegin and Browser.downloadProgress of the context.
// `page_of_frame` names the page owning a frame, when one does.
void on_download_event(const DownloadContext& ctx, const CdpEvent& event,
                       const std::function<std::optional<uint64_t>(const std::string&)>& page_of_frame);

}  // namespace mendrel::runner
