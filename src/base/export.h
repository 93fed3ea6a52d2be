// The mark of the plain C functions of the shared library's dynamic table.
#ifndef VELK_BASE_EXPORT_H
#define VELK_BASE_EXPORT_H

// Symbols of the shared library's dynamic table: the JNI entry points carry
// JNIEXPORT; the few plain C functions that other programs may call carry this.
#define VELK_EXPORT extern "C" __attribute__((visibility("default")))

#endif
