/*
 * Packs the four texts of a row end to end into large blocks of UTF-16 units and finds them again
 * from a block index, an offset and four lengths. set() takes one run from room(), which fills
 * only the last block, and text() adds up the lengths before the wanted field.
 */
#include "session/header_texts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

void HeaderTexts::reset(std::size_t rows) {
    // Swapping with a new vector gives the memory back; clear() would keep the capacity.
    std::vector<Place>(rows).swap(places_);
    std::vector<std::unique_ptr<char16_t[]>>().swap(blocks_);
    std::vector<std::size_t>().swap(blockUnits_);
    used_ = 0;
}

void HeaderTexts::addRows(std::size_t rows) {
    places_.resize(places_.size() + rows);
}

char16_t* HeaderTexts::room(std::size_t units, std::uint32_t& block, std::uint32_t& offset) {
    // used_ never exceeds the last block's size, so the subtraction can't wrap. With 65000 of
    // 65536 units taken, a row of 600 opens a new block and the last 536 stay unused.
    if (!blocks_.empty() && blockUnits_.back() - used_ >= units) {
        block = std::uint32_t(blocks_.size() - 1);
        offset = std::uint32_t(used_);
        char16_t* at = blocks_.back().get() + used_;
        used_ += units;
        return at;
    }
    // Units never written are never touched, so a block that stays half empty costs little.
    const std::size_t size = std::max(units, BlockUnits);
    // A block index must stay below Unset, which marks a row without texts.
    if (blocks_.size() >= Unset)
        throw std::length_error("too many header texts");
    blocks_.push_back(std::unique_ptr<char16_t[]>(new char16_t[size]));
    blockUnits_.push_back(size);
    used_ = units;
    block = std::uint32_t(blocks_.size() - 1);
    offset = 0;
    return blocks_.back().get();
}

void HeaderTexts::set(std::size_t row, std::u16string_view subject, std::u16string_view from,
                      std::u16string_view to, std::u16string_view date) {
    const std::u16string_view texts[FieldCount] = {subject, from, to, date};
    std::size_t units = 0;
    for (const std::u16string_view text : texts) {
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("header text too long");
        units += text.size();
    }
    Place& place = places_.at(row);
    // Four empty texts still get a real block index, so isSet() becomes true for them.
    char16_t* at = room(units, place.block, place.offset);
    for (int field = 0; field < FieldCount; ++field) {
        at = std::copy(texts[field].begin(), texts[field].end(), at);
        place.length[field] = std::uint32_t(texts[field].size());
    }
}

std::u16string_view HeaderTexts::text(std::size_t row, Field field) const {
    const Place& place = places_[row];
    if (place.block == Unset)
        return {};
    // With lengths 5, 3, 4 and 10, the date begins 12 units after the subject.
    std::size_t offset = place.offset;
    for (int before = 0; before < field; ++before)
        offset += place.length[before];
    return {blocks_[place.block].get() + offset, place.length[field]};
}

std::size_t HeaderTexts::bytes() const {
    std::size_t units = 0;
    for (const std::size_t size : blockUnits_)
        units += size;
    return units * sizeof(char16_t) + places_.capacity() * sizeof(Place) +
           blocks_.capacity() * (sizeof(char16_t*) + sizeof(std::size_t));
}
