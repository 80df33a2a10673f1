// Heap copies of dialog templates with another typeface, so that the two dialogs can
// show in "Segoe UI" from Windows Vista on while their templates keep the older faces.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Filled by the caller; the fields are in this order.
struct TemplateFontOverride {
    uint32_t templateSize;    // out: byte size of the returned copy
    uint16_t pointSize;       // in: point size for the copy, 0 = keep the template's
    const wchar_t* faceName;  // in: the typeface, NUL-terminated
    uint32_t faceNameBytes;   // in: byte length of faceName, terminator included
};

// Callers fill the record by position ({size, points, face, bytes}); with the fields moved,
// the two 32-bit counts could trade places and still compile.
static_assert(offsetof(TemplateFontOverride, templateSize) == 0, "TemplateFontOverride field order");
static_assert(offsetof(TemplateFontOverride, pointSize) == 4, "TemplateFontOverride field order");
static_assert(offsetof(TemplateFontOverride, faceName) == 8, "TemplateFontOverride field order");

// Steps over one variable-length template field: 0xFFFF and an ordinal (4 bytes), the
// empty name (one 0 word), or a string with its terminating 0 word.
const uint16_t* SkipTemplateField(const uint16_t* field);

// A zero-filled calloc copy of the RT_DIALOG resource `name` of `instance` in which the
// typeface (and, when asked, the point size) is replaced; the caller creates its dialog
// from it and releases it with free(). A template without a font, an override without a
// typeface or a template whose fields run past the resource's size is copied whole.
// Null when the resource is missing or cannot be loaded, or the copy cannot be allocated.
DLGTEMPLATE* LoadDialogTemplateWithFont(const wchar_t* name, HINSTANCE instance,
                                        TemplateFontOverride* font);

// Whether the dialogs show in the newer typeface: from Windows Vista on they do, before
// that they keep their templates' faces and are made from the resources as they stand.
bool DialogsUseNewerTypeface();

// The copy of LoadDialogTemplateWithFont in "Segoe UI", at the template's point size.
DLGTEMPLATE* LoadDialogTemplateInNewerTypeface(const wchar_t* name, HINSTANCE instance);
