#include "platform/shared_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace mendrel::platform {

UniqueFd make_memory_file(const char* name) { return UniqueFd(::memfd_create(name, MFD_CLOEXEC)); }

bool set_file_size(int fd, size_t size) { return ::ftruncate(fd, off_t(size)) == 0; }

void* map_shared(int fd, size_t size) {
    void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return page == MAP_FAILED ? nullptr : page;
}

void unmap_shared(void* page, size_t size) { ::munmap(page, size); }

}  // namespace mendrel::platform
