#pragma once
// Worker-wide records the app start keeps for the next cleanup: the image
// names of the programs started since the last cleanup, the processes a
// closed app's job took with it, whether a cleanup has set the session's
// default keyboard layout yet, and how a keyboard layout reads.
//
// Each list is behind a lock of its own, held only to change or take it.

#include <cstdint>
#include <string>
#include <vector>

namespace mendrel::desktop {

void add_launched_name(std::string name);
std::vector<std::string> take_launched_names();

void add_ended_by_job(std::string label);
void clear_ended_by_job();
std::vector<std::string> take_ended_by_job();

void enable_layout_check();
bool layout_check_enabled();

// "{:08X}" of the language id when both words of the layout hold it, else
// of the whole value: 0x04090409 reads 00000409.
std::string layout_text(uint32_t layout);

}  // namespace mendrel::desktop
