#include "runner/engines/pdf/resources.hpp"

#include <set>
#include <vector>

#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/fonts.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

ResourceMaps::ResourceMaps(const FontMap* fonts, const XObjectMap* xobjects) { add({fonts, xobjects}); }

void ResourceMaps::add(ResourceLayer layer) {
    if (count_ == kLayers) return;
    fonts_[count_] = layer.fonts;
    xobjects_[count_] = layer.xobjects;
    ++count_;
}

const PdfFont* ResourceMaps::font(std::string_view name) const {
    for (size_t i = count_; i-- > 0;) {
        if (!fonts_[i]) continue;
        auto it = fonts_[i]->find(name);
        if (it != fonts_[i]->end()) return it->second;
    }
    return nullptr;
}

std::optional<uint32_t> ResourceMaps::xobject(std::string_view name) const {
    for (size_t i = count_; i-- > 0;) {
        if (!xobjects_[i]) continue;
        auto it = xobjects_[i]->find(name);
        if (it != xobjects_[i]->end()) return it->second;
    }
    return std::nullopt;
}

ResourceLoader::ResourceLoader(const PdfObjectTable& table, const FontTables& fonts) : table_(table), fonts_(fonts) {}

ResourceLayer ResourceLoader::layer_of(uint32_t object_number) {
    auto it = object_layers_.find(object_number);
    if (it != object_layers_.end()) return it->second;
    ResourceLayer layer;
    if (const PdfObject* object = table_.find(object_number)) {
        const std::string_view d = object->dict;
        std::optional<size_t> pos;
        if (auto at = find_dict_key(d, "Resources")) pos = skip_whitespace(d, *at);
        if (pos && d.substr(*pos).starts_with("<<")) layer = layer_of_resources(d.substr(*pos));
        else if (auto ref = pos ? parse_object_ref(d, *pos) : std::nullopt) layer = resources_object_layer(ref->number);
        else layer = resources_object_layer(object_number);
    }
    object_layers_.emplace(object_number, layer);
    return layer;
}

ResourceLayer ResourceLoader::resources_object_layer(uint32_t number) {
    auto it = resources_objects_.find(number);
    if (it != resources_objects_.end()) return it->second;
    ResourceLayer layer;
    if (const PdfObject* object = table_.find(number)) layer = layer_of_resources(object->dict);
    resources_objects_.emplace(number, layer);
    return layer;
}

ResourceLayer ResourceLoader::layer_of_resources(std::string_view res) {
    ResourceLayer layer;
    if (auto at = find_dict_key(res, "Font")) {
        const size_t pos = skip_whitespace(res, *at);
        if (res.substr(pos).starts_with("<<")) layer.fonts = font_map(res.substr(pos));
        else if (auto ref = parse_object_ref(res, pos)) layer.fonts = font_map_of_object(ref->number);
    }
    if (auto at = find_dict_key(res, "XObject")) {
        const size_t pos = skip_whitespace(res, *at);
        if (res.substr(pos).starts_with("<<")) layer.xobjects = xobject_map(res.substr(pos));
        else if (auto ref = parse_object_ref(res, pos)) layer.xobjects = xobject_map_of_object(ref->number);
    }
    return layer;
}

const FontMap* ResourceLoader::font_map(std::string_view dict) {
    FontMap map;
    for (auto& [name, number] : resource_name_refs(dict)) {
        auto it = fonts_.fonts.find(number);
        if (it != fonts_.fonts.end()) map.insert_or_assign(std::move(name), &it->second);
    }
    if (map.empty()) return nullptr;
    return &font_maps_.emplace_back(std::move(map));
}

const XObjectMap* ResourceLoader::xobject_map(std::string_view dict) {
    XObjectMap map;
    for (auto& [name, number] : resource_name_refs(dict)) map.insert_or_assign(std::move(name), number);
    if (map.empty()) return nullptr;
    return &xobject_maps_.emplace_back(std::move(map));
}

const FontMap* ResourceLoader::font_map_of_object(uint32_t number) {
    auto it = font_objects_.find(number);
    if (it != font_objects_.end()) return it->second;
    const PdfObject* object = table_.find(number);
    const FontMap* map = object ? font_map(object->dict) : nullptr;
    font_objects_.emplace(number, map);
    return map;
}

const XObjectMap* ResourceLoader::xobject_map_of_object(uint32_t number) {
    auto it = xobject_objects_.find(number);
    if (it != xobject_objects_.end()) return it->second;
    const PdfObject* object = table_.find(number);
    const XObjectMap* map = object ? xobject_map(object->dict) : nullptr;
    xobject_objects_.emplace(number, map);
    return map;
}

ResourceMaps ResourceLoader::document_maps() {
    std::vector<ResourceLayer> layers;
    layers.reserve(table_.size());
    for (const auto& [number, object] : table_.objects()) layers.push_back(layer_of(number));
    // Walked backwards, the first entry met for a name is the one that wins;
    // a shared map met again adds nothing new.
    std::set<const void*> merged;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (it->fonts && merged.insert(it->fonts).second)
            for (const auto& [name, font] : *it->fonts) document_fonts_.try_emplace(name, font);
        if (it->xobjects && merged.insert(it->xobjects).second)
            for (const auto& [name, number] : *it->xobjects) document_xobjects_.try_emplace(name, number);
    }
    return ResourceMaps(&document_fonts_, &document_xobjects_);
}

}  // namespace mendrel::runner::pdf
