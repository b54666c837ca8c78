// Random texts for the parsers' robustness tests, biased towards the
// characters a parser cares about, and random edits of sample texts.
#pragma once

#include <cstring>
#include <random>
#include <string>

namespace testsupport {

class Noise {
public:
    explicit Noise(unsigned seed) : random(seed) {}

    // Up to maxLength characters: mostly from the alphabet, else any byte but NUL.
    std::string text(const char* alphabet, size_t maxLength) {
        size_t n = pick(0, static_cast<int>(maxLength));
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += character(alphabet);
        return out;
    }

    // One to `edits` insertions, deletions, replacements, duplicated or
    // dropped stretches, or a cut of the end.
    std::string mutate(std::string sample, const char* alphabet, int edits) {
        for (int k = pick(1, edits); k > 0; --k) {
            int at = pick(0, static_cast<int>(sample.size()));
            int span = pick(1, 16);
            size_t from = static_cast<size_t>(at);
            switch (pick(0, 5)) {
            case 0: sample.insert(from, 1, character(alphabet)); break;
            case 1: sample.erase(from, 1); break;
            case 2:
                if (from < sample.size())
                    sample[from] = character(alphabet);
                break;
            case 3: sample.insert(from, sample.substr(from, static_cast<size_t>(span))); break;
            case 4: sample.erase(from, static_cast<size_t>(span)); break;
            default: sample.resize(from); break;
            }
        }
        return sample;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

private:
    char character(const char* alphabet) {
        if (pick(0, 4) == 0)
            return static_cast<char>(pick(1, 255));
        return alphabet[static_cast<size_t>(pick(0, static_cast<int>(std::strlen(alphabet)) - 1))];
    }

    std::mt19937 random;
};

}  // namespace testsupport
