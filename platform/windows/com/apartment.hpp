// Apartments: whether a thread may use component objects, and in which mode.
#pragma once

#include <cstdint>

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

enum Coinit : std::uint32_t { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

// Apartments. A thread joins the multithreaded apartment with COINIT_MULTITHREADED (S_OK the first
// time, S_FALSE again); asking for another mode on an initialised thread gives RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(void* reserved, std::uint32_t coinit);
void CoUninitialize();
// Keeps the multithreaded apartment alive for the process, so that threads that never initialised
// use it implicitly.
HRESULT CoIncrementMTAUsage(void** cookie);
// Whether the calling thread is in an apartment, explicitly or through the process's implicit
// multithreaded apartment (some thread initialised it, or its usage was incremented).
bool apartment_available();

} // namespace platform::com
