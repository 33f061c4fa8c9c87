/*
 * Tracks per thread how many times it joined an apartment and in which mode, plus a process-wide
 * count that lets uninitialised threads use the multithreaded apartment.
 */
#include "platform/windows/com/apartment.hpp"

#include <atomic>

namespace platform::com {

namespace {

struct ThreadApartment {
    int initialisations = 0;
    std::uint32_t mode = COINIT_MULTITHREADED;
};
thread_local ThreadApartment apartment;
// Threads in the multithreaded apartment plus usage increments: while above zero, threads that
// never initialised use the apartment implicitly.
std::atomic<long> mta_usage{0};

} // namespace

HRESULT CoInitializeEx(void*, std::uint32_t coinit) {
    // Only the apartment-threaded bit decides the mode; other flag bits are ignored.
    const std::uint32_t mode = coinit & COINIT_APARTMENTTHREADED;
    if (apartment.initialisations > 0) {
        if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
        ++apartment.initialisations;
        return S_FALSE;
    }
    apartment.initialisations = 1;
    apartment.mode = mode;
    if (mode == COINIT_MULTITHREADED) ++mta_usage;
    return S_OK;
}

void CoUninitialize() {
    if (apartment.initialisations == 0) return;
    // Only the last matching uninitialise on a multithreaded thread lowers the shared count; extra
    // calls do nothing.
    if (--apartment.initialisations == 0 && apartment.mode == COINIT_MULTITHREADED) --mta_usage;
}

HRESULT CoIncrementMTAUsage(void** cookie) {
    if (cookie == nullptr) return E_POINTER;
    ++mta_usage;
    static int token;
    *cookie = &token;
    return S_OK;
}

bool apartment_available() { return apartment.initialisations > 0 || mta_usage.load() > 0; }

} // namespace platform::com
