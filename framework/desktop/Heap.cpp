/*
 * Hands freed heap memory back to the system through glibc's malloc_trim; with any other C
 * library, release does nothing.
 */
#include "Services.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

void trimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

class CHeap : public Platform::HeapService {
public:
    void release() override { trimHeap(); }
};

} // namespace

Platform::HeapService* Platform::createHeapService() { return new CHeap; }
