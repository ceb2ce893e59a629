#pragma once

#include "flows/flowbody.h"
#include "flows/iflow.h"

#include <functional>

class Menu;

// The frame of the menu flag flows: each position is read, changed by the flow, written and
// journalled in a write-locked transaction of its own and committed before the next one.
// Every id is checked before the first write: a call naming a position that has no row is
// refused with "Позиция меню не найдена" and changes nothing. Each committed position reaches
// the menu model as it commits; after the last commit (or the failure that ends the call)
// "menu" is announced once; a call that committed nothing announces nothing.
class MenuFlagFlow : public IFlow
{
public:
    using IFlow::IFlow;

protected:
    // Sets the flag fields of one position and marks them changed; `now` is the call's time.
    using Change = std::function<void(Menu &menu, qint64 now)>;

    QFuture<QList<QJSValue>> runPositions(const FlowFailure &failure, QList<int> ids, Change change);
};
