#pragma once
// Fonts and XObjects by resource name. Each object's resources are read once
// into maps shared by everything that uses them; a page sees the document's
// maps under its parent's and its own, nearest first, without copies.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runner/engines/pdf/cmap.hpp"

namespace mendrel::runner::pdf {

class PdfObjectTable;
struct FontTables;
struct PdfFont;

using FontMap = std::unordered_map<std::string, const PdfFont*, StringHash, std::equal_to<>>;
using XObjectMap = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

// What one dictionary's resources add; either map may be absent.
struct ResourceLayer {
    const FontMap* fonts = nullptr;
    const XObjectMap* xobjects = nullptr;
};

// The maps in use: the document-wide ones under at most two layers.
class ResourceMaps {
public:
    ResourceMaps() = default;
    ResourceMaps(const FontMap* fonts, const XObjectMap* xobjects);

    // Later layers win.
    void add(ResourceLayer layer);
    // The font for a name; null when none is known.
    const PdfFont* font(std::string_view name) const;
    std::optional<uint32_t> xobject(std::string_view name) const;

private:
    static constexpr size_t kLayers = 3;
    const FontMap* fonts_[kLayers] = {};
    const XObjectMap* xobjects_[kLayers] = {};
    size_t count_ = 0;
};

class ResourceLoader {
public:
    ResourceLoader(const PdfObjectTable& table, const FontTables& fonts);
    ResourceLoader(const ResourceLoader&) = delete;
    ResourceLoader& operator=(const ResourceLoader&) = delete;

    // The resources of an object's dictionary: its "Resources" (inline or by
    // reference), else the dictionary itself. Read once per object.
    ResourceLayer layer_of(uint32_t object_number);

    // The document-wide maps: every object's resources in ascending object
    // number, later entries replacing earlier ones.
    ResourceMaps document_maps();

private:
    ResourceLayer layer_of_resources(std::string_view resources);
    ResourceLayer resources_object_layer(uint32_t number);
    const FontMap* font_map(std::string_view dict);
    const XObjectMap* xobject_map(std::string_view dict);
    const FontMap* font_map_of_object(uint32_t number);
    const XObjectMap* xobject_map_of_object(uint32_t number);

    const PdfObjectTable& table_;
    const FontTables& fonts_;
    std::map<uint32_t, ResourceLayer> object_layers_;
    std::map<uint32_t, ResourceLayer> resources_objects_;
    std::map<uint32_t, const FontMap*> font_objects_;
    std::map<uint32_t, const XObjectMap*> xobject_objects_;
    std::deque<FontMap> font_maps_;
    std::deque<XObjectMap> xobject_maps_;
    FontMap document_fonts_;
    XObjectMap document_xobjects_;
};

}  // namespace mendrel::runner::pdf
