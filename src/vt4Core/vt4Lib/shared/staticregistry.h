#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A process-wide table from text keys to creators of `Base` objects, one per instantiation.
//
// It is filled during static initialisation by registration objects defined in the source
// files of the registered classes, and only read afterwards, so it needs no lock: register
// nothing once `main` has started. Keys match exactly (case and blanks count); inserting a key
// that is already present replaces its creator.
template <typename Base, typename Creator>
class StaticRegistry
{
public:
    // Built on first use, so registrations in any translation unit may run before it.
    static StaticRegistry &instance()
    {
        static StaticRegistry registry;
        return registry;
    }

    void insert(const QString &key, Creator creator) { m_creators.insert(key, std::move(creator)); }
    bool contains(const QString &key) const { return m_creators.contains(key); }
    // The creator of `key`, or an empty one.
    Creator creator(const QString &key) const { return m_creators.value(key); }
    QStringList keys() const { return m_creators.keys(); }

private:
    StaticRegistry() = default;

    QHash<QString, Creator> m_creators;
};
