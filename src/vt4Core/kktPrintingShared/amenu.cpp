/*
 * Holds a settings form as a tree: a menu has entries, an entry may have named variants, and each
 * variant is a menu of its own. An entry keeps a shown value beside a real value, and setValue()
 * ties the two through the variants. byName() and the iterators walk the whole tree, while
 * currMenu() and the settings maps follow the selected variants. Many methods hand out raw
 * pointers into the tree, so its lists must not change while such a pointer is in use. The tree is
 * saved as JSON or as a data stream, whose readers limit the nesting depth.
 */
#include "amenu.h"

#include <QJsonValue>

namespace {

// As in a writable QJsonObject: an absent member reads as JSON null.
QJsonValue member(const QJsonObject &obj, const QString &key)
{
    // Through the typed getters Null reads as an empty string, 0 or false. toVariant() turns it
    // into a variant holding nullptr, not into an invalid one.
    const auto it = obj.constFind(key);
    return it == obj.constEnd() ? QJsonValue(QJsonValue::Null) : it.value();
}

// Guards the recursive stream reader against streams nested deeper than any real form.
constexpr int kMaxStreamDepth = 64;
// Counted per thread and shared by readVariant() and the entry reader, so nested menus and lists
// nested inside a value draw on the same limit.
thread_local int t_streamDepth = 0;

// Counting in the constructor and destructor keeps the depth right on every early return. The
// count rises before the test, so depth 64 is still read and 65 is refused.
struct DepthGuard {
    DepthGuard() { ++t_streamDepth; }
    ~DepthGuard() { --t_streamDepth; }
    bool tooDeep() const { return t_streamDepth > kMaxStreamDepth; }
};

// Qt's readers of array-based containers reserve room for the count they read, so a damaged
// count asks for gigabytes. Lists, including those inside variants, are read here element by
// element instead; everything else goes to Qt's own readers.
void readStringList(QDataStream &in, QStringList &list)
{
    // On failure the list comes back empty, not half filled.
    list.clear();
    quint32 n = 0;
    in >> n;
    // The status test ends the loop at the first failed read: a count of a billion followed by
    // data for two strings stops at the third.
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString value;
        in >> value;
        if (in.status() == QDataStream::Ok)
            list.append(value);
    }
    if (in.status() != QDataStream::Ok)
        list.clear();
}

// Declared ahead because readVariantMap() and readVariant() call each other.
void readVariant(QDataStream &in, QVariant &value);

// Serves QVariantMap and QVariantHash alike. Pairs read before a failure stay in the map, so the
// stream status, not the map, tells whether the read succeeded.
template <typename Map>
void readVariantMap(QDataStream &in, Map &map)
{
    quint32 n = 0;
    in >> n;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString key;
        QVariant v;
        in >> key;
        readVariant(in, v);
        if (in.status() == QDataStream::Ok)
            map.insert(key, v);
    }
}

void readVariant(QDataStream &in, QVariant &value)
{
    value = QVariant();
    // Streams older than Qt 6 number their types differently, and Qt's own reader translates them.
    if (in.version() < QDataStream::Qt_6_0) {
        in >> value;
        return;
    }
    DepthGuard guard;
    if (guard.tooDeep()) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // The layout is the one QVariant writes: type id, null flag, a type name for custom types,
    // then the payload. The flag is not used afterwards but has to be read to reach what follows
    // it.
    quint32 typeId = 0;
    qint8 isNull = 0;
    in >> typeId >> isNull;
    // Ids of custom types are assigned at run time and can differ between runs, so the stream
    // carries the name and the id is looked up from it. The payload of an unregistered type cannot
    // be read or skipped, hence the corrupt status.
    if (typeId == QMetaType::User) {
        QByteArray typeName;
        in >> typeName;
        typeId = QMetaType::fromName(typeName).id();
        if (typeId == QMetaType::UnknownType) {
            in.setStatus(QDataStream::ReadCorruptData);
            return;
        }
    }
    // An invalid variant is stored with the unknown type id and no payload, so the empty value is
    // already the right result.
    if (in.status() != QDataStream::Ok || typeId == QMetaType::UnknownType)
        return;

    switch (typeId) {
    case QMetaType::QStringList: {
        QStringList list;
        readStringList(in, list);
        value = list;
        return;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        quint32 n = 0;
        in >> n;
        for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
            QVariant element;
            // Elements go through readVariant() again, so lists within lists count towards the
            // depth limit.
            readVariant(in, element);
            if (in.status() == QDataStream::Ok)
                list.append(element);
        }
        value = list;
        return;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        readVariantMap(in, map);
        value = map;
        return;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash;
        readVariantMap(in, hash);
        value = hash;
        return;
    }
    case QMetaType::QByteArrayList: {
        QByteArrayList list;
        quint32 n = 0;
        in >> n;
        for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
            QByteArray element;
            in >> element;
            if (in.status() == QDataStream::Ok)
                list.append(element);
        }
        value = QVariant::fromValue(list);
        return;
    }
    default:
        break;
    }

    const QMetaType type(typeId);
    // load() needs stream operators registered for the type. Without them the length of the
    // payload is unknown and nothing after it could be read either.
    if (!type.isValid() || !type.hasRegisteredDataStreamOperators()) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // Loaded into a separate variant, so a failed load leaves value invalid and not half read.
    QVariant loaded(type);
    if (!type.load(in, loaded.data())) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    value = loaded;
}

} // namespace

// ---------------------------------------------------------------- AMenuItem

AMenuItem::AMenuItem(const QString &name, const QVariant &value, const QString &realName, const QVariant &realValue,
                     EUsefulTypes usefulLevel, bool isRequired, const QString &comment, EDataWidgetTypes widgetType)
    : m_name(name)
    , m_value(value)
    , m_realName(realName.isEmpty() ? name : realName)
    , m_realValue(realValue == QVariant() ? value : realValue)
    , m_widgetType(widgetType)
    , m_usefulLevel(usefulLevel)
    , m_isRequired(isRequired)
    , m_comment(comment)
{
}

QString AMenuItem::widgetType() const
{
    switch (m_widgetType) {
    case SettingsMenu::Switch: return QStringLiteral("switch");
    case SettingsMenu::FilePicker: return QStringLiteral("filePicker");
    case SettingsMenu::CameraPicker: return QStringLiteral("cameraPicker");
    default: return QString();
    }
}

int AMenuItem::dtype() const
{
    // 0 is QMetaType::UnknownType, the answer for an entry that has no value.
    return m_value.isValid() ? m_value.metaType().id() : 0;
}

// A text that matches a variant name takes that variant's real value; anything else serves as its
// own real value. With a variant named 9600 whose real value is a number, setting the text 9600
// keeps the text as value and the number as real value.
void AMenuItem::setValue(const QVariant &value)
{
    m_value = value;
    const QString text = value.toString();
    if (m_menuNames.contains(text))
        m_realValue = m_variants.value(text).realValue();
    else
        m_realValue = value;
}

AMenu *AMenuItem::addMenuVariant(const QString &name, const QVariant &realValue)
{
    // Adding a name again keeps its place in the order, but the insert below replaces its menu
    // with an empty one.
    if (!m_menuNames.contains(name))
        m_menuNames.append(name);
    auto it = m_variants.insert(name, AMenu(m_level + 1, realValue));
    // Points into the map's node, which stays in place while other variants are added but is gone
    // after clearVariants().
    return &it.value();
}

AMenu AMenuItem::subMenu(const QString &name) const
{
    // This is a copy: changes to it do not reach the entry, and an unknown name gives an empty
    // menu.
    return m_variants.value(name);
}

QVariant AMenuItem::valueByRealValue(const QVariant &realValue) const
{
    // Goes in menu order, so among variants with equal real values the first one wins. No match
    // gives an invalid variant.
    for (const QString &name : m_menuNames) {
        if (m_variants.value(name).realValue() == realValue)
            return QVariant(name);
    }
    return QVariant();
}

void AMenuItem::clearVariants()
{
    // Value and real value stay as they were, so a caller that refills the variants has to call
    // setValue() again to bring them into line.
    m_menuNames.clear();
    m_variants.clear();
}

void AMenuItem::setFilePicker(const QJsonArray &filters)
{
    m_widgetType = SettingsMenu::FilePicker;
    // The filters take the place of the real value, so a later setValue() overwrites them.
    m_realValue = QVariant::fromValue(filters);
}

QJsonObject AMenuItem::toJson() const
{
    // A JSON object does not keep insertion order, so the order of the variants is saved apart in
    // m_menu_names.
    QJsonObject options;
    for (auto it = m_variants.cbegin(); it != m_variants.cend(); ++it)
        options.insert(it.key(), it.value().toJson());
    return QJsonObject{
        {QStringLiteral("name"), m_name},
        {QStringLiteral("value"), QJsonValue::fromVariant(m_value)},
        {QStringLiteral("real_name"), m_realName},
        {QStringLiteral("real_value"), QJsonValue::fromVariant(m_realValue)},
        {QStringLiteral("level"), m_level},
        {QStringLiteral("m_menu_names"), QJsonArray::fromStringList(m_menuNames)},
        {QStringLiteral("usefulLevel"), static_cast<int>(m_usefulLevel)},
        {QStringLiteral("isTitle"), m_isTitle},
        {QStringLiteral("isRequired"), m_isRequired},
        {QStringLiteral("comment"), m_comment},
        {QStringLiteral("options"), options},
    };
}

bool AMenuItem::fromJson(const QJsonObject &obj)
{
    m_name = member(obj, QStringLiteral("name")).toString();
    m_value = member(obj, QStringLiteral("value")).toVariant();
    m_realName = member(obj, QStringLiteral("real_name")).toString();
    m_realValue = member(obj, QStringLiteral("real_value")).toVariant();
    m_level = member(obj, QStringLiteral("level")).toInt();
    m_usefulLevel = static_cast<EUsefulTypes>(member(obj, QStringLiteral("usefulLevel")).toInt());
    m_isTitle = member(obj, QStringLiteral("isTitle")).toBool();
    m_isRequired = member(obj, QStringLiteral("isRequired")).toBool();
    m_comment = member(obj, QStringLiteral("comment")).toString();

    m_menuNames.clear();
    const QJsonArray names = member(obj, QStringLiteral("m_menu_names")).toArray();
    for (const QJsonValue &v : names)
        m_menuNames.append(v.toString());

    const QJsonObject options = member(obj, QStringLiteral("options")).toObject();
    // The name list decides what is loaded: an option missing from it is dropped, and a name
    // without an option becomes an empty menu.
    for (const QString &name : std::as_const(m_menuNames))
        m_variants[name].fromJson(options.value(name).toObject());
    return true;
}

// ---------------------------------------------------------------- AMenu

AMenu::AMenu(int level, const QVariant &realValue)
    : m_level(level)
    , m_realValue(realValue)
{
}

void AMenu::addTitle(const QString &title, EUsefulTypes usefulLevel)
{
    // The constructor falls back to the title text for the real name, so byName() can find a title
    // too.
    AMenuItem item(title);
    item.m_usefulLevel = usefulLevel;
    item.m_isTitle = true;
    item.m_isRequired = false;
    item.m_level = m_level;
    items.append(item);
}

AMenuItem *AMenu::addMenuItem(const QString &name, const QVariant &value, const QString &realName,
                              const QVariant &realValue, EUsefulTypes usefulLevel, bool isRequired,
                              const QString &comment, EDataWidgetTypes widgetType)
{
    AMenuItem item(name, value, realName, realValue, usefulLevel, isRequired, comment, widgetType);
    item.m_level = m_level;
    items.append(item);
    // Valid until the next append to this menu, which may move the list; finish with one entry
    // before adding the next.
    return &items.last();
}

namespace {

// Whether a listed variant name equals the entry's value, compared as variants.
bool hasSelectedVariant(const AMenuItem &item)
{
    if (!item.hasVariants())
        return false;
    for (const QString &name : item.menuNames()) {
        // The types must agree as well: under Qt 6 the number 9600 does not equal the text 9600,
        // so an entry holding the number has no selected variant.
        if (QVariant(name) == item.value())
            return true;
    }
    return false;
}

AMenu *selectedVariant(AMenuItem &item)
{
    if (!hasSelectedVariant(item))
        return nullptr;
    // A name can be listed without having a menu in the map; that also gives null.
    auto it = item.variants().find(item.value().toString());
    return it == item.variants().end() ? nullptr : &it.value();
}

const AMenu *selectedVariant(const AMenuItem &item)
{
    if (!hasSelectedVariant(item))
        return nullptr;
    auto it = item.variants().constFind(item.value().toString());
    return it == item.variants().constEnd() ? nullptr : &it.value();
}

} // namespace

void AMenu::addCurrMenuItems(AMenu *menu, QList<AMenuItem *> &list)
{
    // An entry comes right before those of its selected variant. In a form with an interface
    // choice set to COM, the list holds the interface, the port and the speed, but not the TCP
    // address.
    for (AMenuItem &item : menu->items) {
        list.append(&item);
        if (AMenu *sub = selectedVariant(item))
            addCurrMenuItems(sub, list);
    }
}

void AMenu::addCurrMenuItems(const AMenu *menu, QList<const AMenuItem *> &list)
{
    for (const AMenuItem &item : menu->items) {
        list.append(&item);
        if (const AMenu *sub = selectedVariant(item))
            addCurrMenuItems(sub, list);
    }
}

QList<AMenuItem *> AMenu::currMenu()
{
    QList<AMenuItem *> list;
    addCurrMenuItems(this, list);
    return list;
}

QList<const AMenuItem *> AMenu::constCurrMenu() const
{
    QList<const AMenuItem *> list;
    addCurrMenuItems(this, list);
    return list;
}

QVariantMap AMenu::currSettings() const
{
    QVariantMap result;
    // Keyed by shown name, titles included. When two entries share a name, the later one wins.
    for (const AMenuItem *item : constCurrMenu())
        result.insert(item->name(), item->value());
    return result;
}

QVariantMap AMenu::currRealSettings() const
{
    QVariantMap result;
    for (const AMenuItem *item : constCurrMenu()) {
        // Titles carry no setting. Entries under variants that are not selected are absent as
        // well, so a reader of the map has to cope with missing keys.
        if (!item->isTitle())
            result.insert(item->realName(), item->realValue());
    }
    return result;
}

AMenuItem *AMenu::byName(const QString &realName)
{
    // Walks all variants, selected or not, so an entry can be changed before its branch is chosen.
    // The first match wins, and null means there is none.
    AMenuIterator it = menuIterator();
    while (it.hasNext()) {
        AMenuItem *item = it.next();
        if (item->realName() == realName)
            return item;
    }
    return nullptr;
}

namespace {

// Visits entries in the same order as AMenuIterator, so both byName() overloads settle on the same
// entry. It keeps to const access, which cannot detach the lists.
const AMenuItem *findDepthFirst(const AMenu &menu, const QString &realName)
{
    for (const AMenuItem &item : menu.items) {
        if (item.realName() == realName)
            return &item;
        if (!item.hasVariants())
            continue;
        for (const QString &name : item.menuNames()) {
            const auto it = item.variants().constFind(name);
            if (it == item.variants().constEnd())
                continue;
            if (const AMenuItem *found = findDepthFirst(it.value(), realName))
                return found;
        }
    }
    return nullptr;
}

} // namespace

const AMenuItem *AMenu::byName(const QString &realName) const
{
    return findDepthFirst(*this, realName);
}

QList<AMenuItem *> AMenu::byNames(const QString &realName)
{
    // The same walk as byName() without stopping at the first match, for a real name that occurs
    // in several branches.
    QList<AMenuItem *> result;
    AMenuIterator it = menuIterator();
    while (it.hasNext()) {
        AMenuItem *item = it.next();
        if (item->realName() == realName)
            result.append(item);
    }
    return result;
}

AMenuIterator AMenu::menuIterator()
{
    return AMenuIterator(this);
}

AMenuDevideByLevelIterator AMenu::devideByLevelIteratorBegin() const
{
    return AMenuDevideByLevelIterator(*this);
}

QJsonObject AMenu::toJson() const
{
    QJsonArray array;
    for (const AMenuItem &item : items)
        array.append(item.toJson());
    return QJsonObject{
        {QStringLiteral("items"), array},
        {QStringLiteral("level"), m_level},
        {QStringLiteral("real_value"), QJsonValue::fromVariant(m_realValue)},
    };
}

bool AMenu::fromJson(const QJsonObject &obj)
{
    // Entries are appended to those already present, so load into a new menu to replace its
    // content. The result tells whether the JSON held any entry; level and real value are read
    // either way.
    const QJsonArray array = member(obj, QStringLiteral("items")).toArray();
    for (const QJsonValue &element : array) {
        AMenuItem item;
        item.fromJson(element.toObject());
        items.append(item);
    }
    m_level = member(obj, QStringLiteral("level")).toInt();
    m_realValue = member(obj, QStringLiteral("real_value")).toVariant();
    return !array.isEmpty();
}

// Ordinary copies share data until one is changed through its container. A write through a raw
// pointer, such as one from addMenuVariant(), skips that step and would show in both, so lists and
// variant maps are rebuilt here at each depth.
AMenu AMenu::deepCopy() const
{
    AMenu copy(m_level, m_realValue);
    copy.items.reserve(items.size());
    for (const AMenuItem &item : items) {
        AMenuItem clone = item;
        QMap<QString, AMenu> variants;
        for (auto it = item.m_variants.cbegin(); it != item.m_variants.cend(); ++it)
            variants.insert(it.key(), it.value().deepCopy());
        clone.m_variants = variants;
        copy.items.append(clone);
    }
    return copy;
}

bool AMenu::operator==(const AMenu &other) const
{
    // Level and real value are left out, so menus with equal entries are equal wherever they hang
    // in the tree.
    return items == other.items;
}

// ---------------------------------------------------------------- iterators

AMenuIterator::AMenuIterator(AMenu *menu)
    : m_root(menu)
{
    // begin()/end() on the mutable list detach it before any pointer is taken.
    Menus bottom;
    AMenuItem *first = menu->items.data();
    // The bottom frame has a single range, the root's own entries. Frames pushed later have one
    // range for each non-empty variant.
    bottom.ranges.append(BeginEnd{first, first + menu->items.size()});
    m_stack.append(bottom);
}

bool AMenuIterator::hasNext() const
{
    // Frames above the bottom are removed when their last entry is handed out, so one that is
    // still there has something left. The bottom frame stays for good and needs its own test,
    // which also covers an empty root menu.
    if (m_stack.size() > 1)
        return true;
    const Menus &bottom = m_stack.first();
    return bottom.index < bottom.ranges.size() && bottom.ranges.at(bottom.index).begin != bottom.ranges.at(bottom.index).end;
}

AMenuItem *AMenuIterator::next()
{
    // hasNext() must have been true: the range is read without a check. The position moves on
    // before the children are pushed, so the walk later resumes at the next sibling.
    Menus &top = m_stack.last();
    BeginEnd &range = top.ranges[top.index];
    AMenuItem *item = range.begin;
    ++range.begin;
    if (range.begin == range.end) {
        ++top.index;
        // After this removal top and range refer to a destroyed frame and must not be used; item
        // points into the menu itself and stays valid.
        if (top.index >= top.ranges.size() && m_stack.size() > 1)
            m_stack.removeLast();
    }
    // Children come before the remaining siblings. For an interface entry with COM (port, speed)
    // and TCP/IP (address, IP port) the new frame has two ranges, and the order is interface,
    // port, speed, address, IP port.
    if (item->hasVariants()) {
        Menus frame;
        QMap<QString, AMenu> &variants = item->variants();
        for (const QString &name : item->menuNames()) {
            auto it = variants.find(name);
            // An empty range must not get in, because hasNext() takes a frame above the bottom as
            // proof of another entry.
            if (it == variants.end() || it->items.isEmpty())
                continue;
            AMenuItem *first = it->items.data();
            frame.ranges.append(BeginEnd{first, first + it->items.size()});
        }
        if (!frame.ranges.isEmpty())
            m_stack.append(frame);
    }
    return item;
}

AMenuDevideByLevelIterator::AMenuDevideByLevelIterator(const AMenu &menu)
    : m_root(menu)
{
    // The walk runs on a copy, so changes made through pointers from next() do not reach the menu
    // it was created from.
    m_levels.append(menu);
}

bool AMenuDevideByLevelIterator::hasNext() const
{
    // Once a level is used up, the entries gathered for the level below decide.
    return m_itemIndex < m_levels.at(m_levelIndex).items.size() || !m_pending.items.isEmpty();
}

AMenuItem *AMenuDevideByLevelIterator::next()
{
    // The submenus gathered during the finished level become the new level, and gathering starts
    // afresh. With hasNext() false there would be no entry to return here.
    if (m_itemIndex >= m_levels.at(m_levelIndex).items.size()) {
        m_levels.append(m_pending);
        m_pending = AMenu();
        ++m_levelIndex;
        m_itemIndex = 0;
    }
    AMenuItem *item = &m_levels[m_levelIndex].items[m_itemIndex];
    // Gathers the menus of all variants, not just the selected one. An interface entry on level 0
    // thus puts port, speed, address and IP port together on level 1.
    for (const QString &name : item->menuNames()) {
        const auto it = item->variants().constFind(name);
        if (it != item->variants().constEnd())
            m_pending.items.append(it->items);
    }
    ++m_itemIndex;
    return item;
}

// ---------------------------------------------------------------- data stream

QDataStream &operator<<(QDataStream &out, const AMenuItem &item)
{
    // This order is the stored format, and operator>> has to read the same fields in the same
    // order. The casts fix level and usefulLevel at 32 bits.
    out << item.m_name << item.m_value << item.m_realName << item.m_realValue << item.m_variants << item.m_menuNames
        << qint32(item.m_level) << qint32(item.m_usefulLevel) << item.m_isTitle << item.m_isRequired << item.m_comment;
    return out;
}

QDataStream &operator>>(QDataStream &in, AMenuItem &item)
{
    // Reading m_variants leads back here through the menu reader, so without the guard deep
    // nesting in damaged data could exhaust the call stack.
    DepthGuard guard;
    if (guard.tooDeep()) {
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    }
    qint32 level = 0;
    qint32 usefulLevel = 0;
    in >> item.m_name;
    readVariant(in, item.m_value);
    in >> item.m_realName;
    readVariant(in, item.m_realValue);
    in >> item.m_variants;
    readStringList(in, item.m_menuNames);
    in >> level >> usefulLevel >> item.m_isTitle >> item.m_isRequired >> item.m_comment;
    item.m_level = level;
    item.m_usefulLevel = static_cast<EUsefulTypes>(usefulLevel);
    return in;
}

QDataStream &operator<<(QDataStream &out, const AMenu &menu)
{
    // The count goes first because the reader has no other way to tell where the entries end and
    // the level begins.
    out << qint64(menu.items.size());
    for (const AMenuItem &item : menu.items)
        out << item;
    out << qint32(menu.m_level) << menu.m_realValue;
    return out;
}

QDataStream &operator>>(QDataStream &in, AMenu &menu)
{
    qint64 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return in;
    // A negative count would skip the loop and let the following bytes pass for the level, so it
    // is reported as corrupt data.
    if (count < 0) {
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    }
    // Entries are read one by one, with no room reserved up front, so a damaged count
    // ends at the first failed read instead of allocating for it.
    for (qint64 i = 0; i < count; ++i) {
        AMenuItem item;
        in >> item;
        // Entries read before the failure remain in menu, so the stream status has to be checked
        // before the menu is used.
        if (in.status() != QDataStream::Ok)
            return in;
        menu.items.append(item);
    }
    qint32 level = 0;
    in >> level;
    readVariant(in, menu.m_realValue);
    menu.m_level = level;
    return in;
}

#include "moc_amenu.cpp"
