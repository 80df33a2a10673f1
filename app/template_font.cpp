// The template copy is assembled from the resource's bytes with every read checked
// against the resource's size: a template whose fields run past it is copied whole and
// left for the dialog manager to judge, as it would be without the substitution.
#include "app/template_font.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t NO_FIT = 0xFFFFFFFF;  // an offset for a field that runs past the resource
constexpr uint32_t EXTENDED_HEADER_BYTES = 26;
constexpr uint32_t CLASSIC_HEADER_BYTES = 18;
constexpr uint32_t EXTENDED_ITEM_BYTES = 24;  // DLGITEMTEMPLATEEX up to its class field
constexpr uint32_t CLASSIC_ITEM_BYTES = 18;   // DLGITEMTEMPLATE

// Where the font block of a template lies.
struct FontLayout {
    bool extended;
    uint32_t itemCount;
    uint32_t pointSizeOffset;
    uint32_t faceOffset;  // P
    uint32_t faceBytes;   // L, terminator included; 0 without DS_SETFONT
};

bool ReadWord(const uint8_t* bytes, uint32_t size, uint32_t offset, uint16_t* word)
{
    if (offset > size || size - offset < 2)
        return false;
    memcpy(word, bytes + offset, 2);
    return true;
}

// The rule of SkipTemplateField on an offset, bounded by the resource's size; NO_FIT in
// gives NO_FIT out, so the fields of a header can be chained.
uint32_t FieldEnd(const uint8_t* bytes, uint32_t size, uint32_t offset)
{
    uint16_t word;
    if (!ReadWord(bytes, size, offset, &word))
        return NO_FIT;
    if (word == 0xFFFF)
        return size - offset >= 4 ? offset + 4 : NO_FIT;
    while (word != 0) {
        offset += 2;
        if (!ReadWord(bytes, size, offset, &word))
            return NO_FIT;
    }
    return offset + 2;
}

// False when the header, its menu, class and title fields or the typeface run past the
// resource.
bool FindFontBlock(const uint8_t* bytes, uint32_t size, FontLayout* layout)
{
    uint16_t signature;
    if (!ReadWord(bytes, size, 2, &signature))
        return false;
    layout->extended = signature == 0xFFFF;
    uint32_t header = layout->extended ? EXTENDED_HEADER_BYTES : CLASSIC_HEADER_BYTES;
    if (size < header)
        return false;
    uint32_t style;
    memcpy(&style, bytes + (layout->extended ? 12 : 0), 4);
    uint16_t itemCount;
    memcpy(&itemCount, bytes + (layout->extended ? 16 : 8), 2);
    layout->itemCount = itemCount;

    uint32_t offset = FieldEnd(bytes, size, FieldEnd(bytes, size, FieldEnd(bytes, size, header)));
    if (offset == NO_FIT)
        return false;
    layout->faceBytes = 0;
    if (!(style & DS_SETFONT))
        return true;
    layout->pointSizeOffset = offset;
    layout->faceOffset = offset + (layout->extended ? 6 : 2);
    uint32_t faceEnd = FieldEnd(bytes, size, layout->faceOffset);
    if (faceEnd == NO_FIT)
        return false;
    layout->faceBytes = faceEnd - layout->faceOffset;
    return true;
}

uint32_t AlignToDword(uint32_t offset)
{
    return (offset + 3) & ~3u;
}

// The offset after the control item at `offset`: fixed part, class, title, and the
// creation-data count word with the bytes it counts.
uint32_t ItemEnd(const uint8_t* bytes, uint32_t size, uint32_t offset, bool extended)
{
    uint32_t fixed = extended ? EXTENDED_ITEM_BYTES : CLASSIC_ITEM_BYTES;
    if (offset > size || size - offset < fixed)
        return NO_FIT;
    uint32_t end = FieldEnd(bytes, size, FieldEnd(bytes, size, offset + fixed));
    uint16_t dataBytes;
    if (!ReadWord(bytes, size, end, &dataBytes))
        return NO_FIT;
    end += 2;
    if (size - end < dataBytes)
        return NO_FIT;
    return end + dataBytes;
}

// Lays the control items (and whatever follows the last one) out from `copyOffset` on,
// each item moved to the next 4-byte boundary, and returns the end of the copy, or NO_FIT
// when an item runs past the resource. With a null `copy` it only measures.
uint32_t CopyItemsAligned(const uint8_t* bytes, uint32_t size, const FontLayout& layout,
                          uint8_t* copy, uint32_t copyOffset)
{
    uint32_t offset = layout.faceOffset + layout.faceBytes;
    for (uint32_t item = 0; item < layout.itemCount; ++item) {
        offset = AlignToDword(offset);
        copyOffset = AlignToDword(copyOffset);
        uint32_t end = ItemEnd(bytes, size, offset, layout.extended);
        if (end == NO_FIT)
            return NO_FIT;
        if (copy)
            memcpy(copy + copyOffset, bytes + offset, end - offset);
        copyOffset += end - offset;
        offset = end;
    }
    if (copy)
        memcpy(copy + copyOffset, bytes + offset, size - offset);
    return copyOffset + (size - offset);
}

}  // namespace

const uint16_t* SkipTemplateField(const uint16_t* field)
{
    if (*field == 0xFFFF)
        return field + 2;
    while (*field != 0)
        ++field;
    return field + 1;
}

DLGTEMPLATE* LoadDialogTemplateWithFont(const wchar_t* name, HINSTANCE instance,
                                        TemplateFontOverride* font)
{
    HRSRC found = FindResourceW(instance, name, RT_DIALOG);
    if (!found)
        return nullptr;
    uint32_t size = SizeofResource(instance, found);
    HGLOBAL loaded = LoadResource(instance, found);
    if (!loaded)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    if (!bytes)
        return nullptr;

    FontLayout layout;
    bool substitute = FindFontBlock(bytes, size, &layout) && layout.faceBytes > 0 &&
                      font->faceName && font->faceNameBytes > 0;
    if (substitute) {
        uint32_t faceBytes = font->faceNameBytes;
        // Re-alignment adds at most 3 bytes; a typeface that would overflow the 32-bit
        // size cannot be allocated anyway.
        if (uint64_t(size) + faceBytes + 3 > UINT32_MAX)
            return nullptr;
        uint32_t faceEnd = layout.faceOffset + faceBytes;
        // A length change by a multiple of 4 keeps every item on its boundary, and the
        // rest is copied as it stands; any other change has the items moved one by one.
        bool keepsAlignment = (layout.faceBytes - faceBytes) % 4 == 0;
        uint32_t copySize = keepsAlignment ? size - layout.faceBytes + faceBytes
                                           : CopyItemsAligned(bytes, size, layout, nullptr, faceEnd);
        if (copySize != NO_FIT) {
            uint8_t* copy = static_cast<uint8_t*>(calloc(copySize, 1));
            if (!copy)
                return nullptr;
            memcpy(copy, bytes, layout.faceOffset);
            if (font->pointSize != 0)
                memcpy(copy + layout.pointSizeOffset, &font->pointSize, 2);
            memcpy(copy + layout.faceOffset, font->faceName, faceBytes);
            uint32_t rest = layout.faceOffset + layout.faceBytes;
            if (keepsAlignment)
                memcpy(copy + faceEnd, bytes + rest, size - rest);
            else
                CopyItemsAligned(bytes, size, layout, copy, faceEnd);
            font->templateSize = copySize;
            return reinterpret_cast<DLGTEMPLATE*>(copy);
        }
    }

    uint8_t* copy = static_cast<uint8_t*>(calloc(size, 1));
    if (!copy)
        return nullptr;
    memcpy(copy, bytes, size);
    font->templateSize = size;
    return reinterpret_cast<DLGTEMPLATE*>(copy);
}
