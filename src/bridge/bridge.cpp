// Java exceptions: raising them, with the English error texts they carry.
#include "bridge/bridge.h"

#include <cstdio>
#include <cstring>
#include <string>

// strerror speaks the process's language, and the JVM sets the process's
// locale from the user's environment; Java programs and log readers match the
// English texts. strerrordesc_np gives those from a constant table, without
// the buffer that makes strerror unsafe across threads.
const char* error_text(int error)
{
    if (const char* text = strerrordesc_np(error))
        return text;
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", error);
    return unknown;
}

void throw_java_exception(JNIEnv* env, const char* class_name, const char* operation, const char* message)
{
    raise_java_exception(env, class_name, std::string(message) + " in " + operation);
}

void throw_io_exception(JNIEnv* env, const char* operation, int error)
{
    throw_java_exception(env, "java/io/IOException", operation, error_text(error));
}
