#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace corvanet {

// Creates the components of one kind for new controls: the platform's own kind by default,
// or what an installed creator makes (tests and fuzz targets install virtual components).
// makeDefault() is defined once per kind, next to the kind's default implementation.
template <typename Component>
class ComponentFactory {
public:
    using Creator = std::function<std::unique_ptr<Component>()>;

    static std::unique_ptr<Component> create()
    {
        if (const Creator& make = creator())
            return make();
        return makeDefault();
    }
    // An empty creator restores the default.
    static void setCreator(Creator make) { creator() = std::move(make); }

private:
    static std::unique_ptr<Component> makeDefault();
    static Creator& creator()
    {
        static Creator instance;
        return instance;
    }
};

} // namespace corvanet
