#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QUdpSocket>

#include <memory>
#include <vector>

// One network segment for terminals on 127.0.0.1 that each listen on a discovery port of
// their own: the announcements one broadcasts reach the others, from 127.0.0.1. What is sent
// to one terminal's port itself (a flood) reaches that one only. Two terminals kept apart
// (a switch or a firewall between them) hear nothing of each other's announcements.
class Segment
{
public:
    // The terminal announcing on `discovery` joins the segment.
    bool add(quint16 discovery);
    // The terminals announcing on `a` and `b` hear each other no more, or again.
    void keepApart(quint16 a, quint16 b);
    void join(quint16 a, quint16 b);

private:
    bool apart(quint16 a, quint16 b) const;

    QUdpSocket m_speak;
    QList<quint16> m_ports;
    QSet<QPair<quint16, quint16>> m_apart;
    std::vector<std::unique_ptr<QUdpSocket>> m_hear;
};
