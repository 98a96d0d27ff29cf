#pragma once

namespace sonaquill::win32 {

// Any thread; does not wait for the UI thread. Restores this process's main windows when they
// are minimized or hidden and brings them to the front (as far as the system lets this
// process take the foreground). Nothing while none exists yet.
void bring_main_windows_to_front();

}  // namespace sonaquill::win32
