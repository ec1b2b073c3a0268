// The header texts of a listing (SUBJECT, FROM, TO and DATE of every row) in one store: the UTF-16
// units of all of them in a few large blocks, and for each row where its four texts lie. No object
// per cell or per row: a listing of a hundred thousand rows costs its texts, 24 bytes a row, and
// no allocation beyond one per block. Texts are read in place, as views that hold until the store
// changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class HeaderTexts {
public:
    enum Field { Subject, From, To, Date };
    static constexpr int FieldCount = 4;
    // The units of a block; a row whose texts are longer gets a block of its own.
    static constexpr std::size_t BlockUnits = std::size_t(64) << 10;

    // `rows` rows, none with texts yet; every earlier text goes, and its memory.
    void reset(std::size_t rows = 0);
    // `rows` more rows at the end, without texts.
    void addRows(std::size_t rows);
    std::size_t rows() const { return places_.size(); }

    // The texts of a row below rows(). A row's texts are written once where possible: a second
    // call leaves the first texts' units in the store until reset().
    void set(std::size_t row, std::u16string_view subject, std::u16string_view from,
             std::u16string_view to, std::u16string_view date);
    // Whether set() has given the row its texts.
    bool isSet(std::size_t row) const { return places_[row].block != Unset; }
    // A text of a row below rows(); an empty view without data when the row has no texts.
    std::u16string_view text(std::size_t row, Field field) const;

    // The memory the store holds, in bytes.
    std::size_t bytes() const;

private:
    static constexpr std::uint32_t Unset = 0xFFFFFFFFu;
    struct Place {
        std::uint32_t block = Unset;
        std::uint32_t offset = 0;              // the subject's first unit in the block
        std::uint32_t length[FieldCount] = {}; // the texts follow one another
    };
    // Room for `units` more units, in a block of its own when they don't fit one.
    char16_t* room(std::size_t units, std::uint32_t& block, std::uint32_t& offset);

    std::vector<Place> places_;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::vector<std::size_t> blockUnits_; // the size of each block
    std::size_t used_ = 0;                // units taken in the last block
};
