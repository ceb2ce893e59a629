#pragma once

#include "entities/menu.h"

// The menu positions the money math caps discounts and bonuses with. The environment's
// menu model implements it; byId() is called from pool threads while the model may be
// reloaded on the main thread, so an implementation answers from a consistent snapshot
// (or under a lock) and returns a copy. An id it does not hold gives a default Menu.
class IMenuCatalogue
{
public:
    virtual ~IMenuCatalogue() = default;
    virtual Menu byId(int id) const = 0;
};
