// The library's texts as the whole suite expects them, read from
// tests/expected-texts (the file the JUnit and shell tests read too; its path
// is VELK_EXPECTED_TEXTS, which tests/CMakeLists.txt defines).
#ifndef VELK_TESTS_EXPECTED_TEXTS_H
#define VELK_TESTS_EXPECTED_TEXTS_H

#include <map>
#include <string>

// The text called name, its keys ({path}, {pid:10}, ...) filled from values.
// A key the text has and values lack, or one values have and the text does
// not, is a mistake of the test: std::invalid_argument.
std::string expected_text(const std::string& name, const std::map<std::string, std::string>& values = {});

#endif
