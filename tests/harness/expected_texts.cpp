// Reads tests/expected-texts: "NAME: TEXT" lines, \n \t \\ escapes, {KEY}
// and {KEY:WIDTH} values filled in by the test.
#include "expected_texts.h"

#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

namespace {

// Copies text one character at a time and turns each backslash pair into a single character. An
// escape other than n, t or a second backslash throws, so a typing error in the file stops the
// test instead of reaching a comparison.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing after it. The space takes the place of the
        // missing character, matches no escape below and so leads to the exception.
        char next = i + 1 < text.size() ? text[++i] : ' ';
        if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == '\\')
            out += '\\';
        else
            throw std::runtime_error(std::string("unknown escape \\") + next + " in " VELK_EXPECTED_TEXTS ": " + text);
    }
    return out;
}

std::map<std::string, std::string> read_texts()
{
    std::ifstream file(VELK_EXPECTED_TEXTS);
    if (!file)
        throw std::runtime_error("cannot read " VELK_EXPECTED_TEXTS);
    const std::regex line_form("([a-z_]+): (.*)");
    std::map<std::string, std::string> texts;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::smatch parts;
        if (!std::regex_match(line, parts, line_form))
            throw std::runtime_error("not \"NAME: TEXT\" in " VELK_EXPECTED_TEXTS ": " + line);
        // When a name occurs twice, the later line wins. Escapes are resolved here, before any
        // value is filled in, so backslashes inside a test's values stay as they are.
        texts[parts[1]] = unescaped(parts[2]);
    }
    return texts;
}

// Pads on the left only: "42" with width "5" becomes three spaces and "42", while a value longer
// than the width is kept whole. An empty width means no padding.
std::string right_aligned(const std::string& value, const std::string& width)
{
    std::size_t columns = width.empty() ? 0 : std::stoul(width);
    return value.size() < columns ? std::string(columns - value.size(), ' ') + value : value;
}

}  // namespace

std::string expected_text(const std::string& name, const std::map<std::string, std::string>& values)
{
    // The file is read on the first call and kept for the rest of the process. If reading throws,
    // the static stays uninitialised and the next call tries again.
    static const std::map<std::string, std::string> texts = read_texts();
    auto text = texts.find(name);
    if (text == texts.end())
        throw std::invalid_argument("no text \"" + name + "\" in " VELK_EXPECTED_TEXTS);
    static const std::regex key_form("\\{([a-z_]+)(?::([0-9]+))?\\}");
    std::string filled;
    std::set<std::string> used;
    // Marks the end of the last key handled. Each turn of the loop copies the literal text from
    // here up to the next key, then moves it past that key.
    auto rest = text->second.cbegin();
    for (std::sregex_iterator key(text->second.begin(), text->second.end(), key_form), end; key != end; ++key) {
        auto value = values.find((*key)[1]);
        if (value == values.end())
            throw std::invalid_argument("text \"" + name + "\" needs a value for " + (*key)[1].str());
        // A set, so a key that the text uses twice counts once in the size comparison below.
        used.insert(value->first);
        filled.append(rest, (*key)[0].first).append(right_aligned(value->second, (*key)[2]));
        rest = (*key)[0].second;
    }
    filled.append(rest, text->second.cend());
    // Every name in used came from values, so equal sizes mean that no given value was left over.
    if (used.size() != values.size())
        throw std::invalid_argument("text \"" + name + "\" has keys other than those given");
    return filled;
}
