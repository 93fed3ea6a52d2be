// What the library changed in the drivers of ports still open (or prepared
// by name) goes back when the process ends or the library is unloaded: the
// next program that opens the device finds it as it was.
#ifndef VELK_LIBRARY_EXIT_HOOK_H
#define VELK_LIBRARY_EXIT_HOOK_H

// Puts the drivers back now (at unload). Other threads may still be inside
// the library: it waits for no lock without a bound.
void put_drivers_back();
// Has put_drivers_back run when the process that loaded the library exits;
// once, however often the library is loaded.
void register_exit_hook();

#endif
