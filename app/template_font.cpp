// The template copy is assembled from the resource's bytes with every read checked
// against the resource's size: a template whose fields run past it is copied whole and
// left for the dialog manager to judge, as it would be without the substitution.
#include "app/template_font.h"

#include <cstdlib>
#include <cstring>

#include "app/system_version.h"

namespace {

constexpr uint32_t NO_FIT = 0xFFFFFFFF;  // an offset for a field that runs past the resource

// An extended template (DLGTEMPLATEEX) says so with 0xFFFF in its second word.
constexpr uint32_t SIGNATURE_OFFSET = 2;
constexpr uint16_t EXTENDED_SIGNATURE = 0xFFFF;

// Where the fixed fields of each kind of template lie.
struct TemplateKind {
    uint32_t headerBytes;      // the fixed header, up to its menu field
    uint32_t styleOffset;      // the dialog's 32-bit style
    uint32_t itemCountOffset;  // the 16-bit number of control items
    uint32_t fontFieldsBytes;  // the font block before the typeface
    uint32_t itemBytes;        // each control item up to its class field
};

// DLGTEMPLATEEX: version, signature, help id and extended style come before the style;
// the point size is followed by weight, italic and character set.
constexpr TemplateKind EXTENDED_TEMPLATE = {26, 12, 16, 6, 24};
// DLGTEMPLATE: the style first, then the extended style; the point size alone.
constexpr TemplateKind CLASSIC_TEMPLATE = {18, 0, 8, 2, 18};

// Where the font block of a template lies.
struct FontLayout {
    bool extended;
    uint32_t itemCount;
    uint32_t pointSizeOffset;
    uint32_t faceOffset;  // the typeface's first unit
    uint32_t faceBytes;   // the typeface's length, terminator included; 0 without DS_SETFONT
};

const TemplateKind& KindOf(bool extended)
{
    return extended ? EXTENDED_TEMPLATE : CLASSIC_TEMPLATE;
}

bool ReadWord(const uint8_t* bytes, uint32_t size, uint32_t offset, uint16_t* word)
{
    if (offset > size || size - offset < sizeof(*word))
        return false;
    memcpy(word, bytes + offset, sizeof(*word));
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
    if (!ReadWord(bytes, size, SIGNATURE_OFFSET, &signature))
        return false;
    layout->extended = signature == EXTENDED_SIGNATURE;
    const TemplateKind& kind = KindOf(layout->extended);
    if (size < kind.headerBytes)
        return false;
    uint32_t style;
    memcpy(&style, bytes + kind.styleOffset, sizeof(style));
    uint16_t itemCount;
    memcpy(&itemCount, bytes + kind.itemCountOffset, sizeof(itemCount));
    layout->itemCount = itemCount;

    // The menu, class and title fields follow the fixed header.
    uint32_t offset = FieldEnd(bytes, size, FieldEnd(bytes, size, FieldEnd(bytes, size, kind.headerBytes)));
    if (offset == NO_FIT)
        return false;
    layout->faceBytes = 0;
    if (!(style & DS_SETFONT))
        return true;
    layout->pointSizeOffset = offset;
    layout->faceOffset = offset + kind.fontFieldsBytes;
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
    uint32_t fixed = KindOf(extended).itemBytes;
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
                memcpy(copy + layout.pointSizeOffset, &font->pointSize, sizeof(font->pointSize));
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

bool DialogsUseNewerTypeface()
{
    return SystemMajorVersion() >= FIRST_SEGOE_UI_MAJOR_VERSION;
}

DLGTEMPLATE* LoadDialogTemplateInNewerTypeface(const wchar_t* name, HINSTANCE instance)
{
    static const wchar_t NEWER_TYPEFACE[] = L"Segoe UI";
    TemplateFontOverride font = {0, 0, NEWER_TYPEFACE, sizeof(NEWER_TYPEFACE)};
    return LoadDialogTemplateWithFont(name, instance, &font);
}
