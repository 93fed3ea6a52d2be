// The names in /var/lock, for tests that must leave it as they found it.
#ifndef VELK_TESTS_LOCK_DIR_H
#define VELK_TESTS_LOCK_DIR_H

#include <dirent.h>

#include <string>
#include <vector>

inline std::vector<std::string> lock_dir_entries()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/var/lock")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

#endif
