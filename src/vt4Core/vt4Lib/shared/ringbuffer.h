#pragma once

#include <QByteArray>

// A fixed-capacity byte ring keeping the newest bytes written to it. Offsets count from
// the oldest byte held. Not synchronised: one thread at a time.
class RingBuffer
{
public:
    explicit RingBuffer(int capacity);

    void append(const char &byte);
    void append(const QByteArray &bytes);
    void clear();

    // Offset of the first occurrence of the pattern, or -1.
    int findCircular(const QByteArray &pattern) const;
    // The newest n bytes (fewer when fewer are held), oldest first.
    QByteArray last(int n) const;
    // count bytes from position; a negative position counts from the newest byte and a
    // negative count reads to the newest byte.
    QByteArray mid(int position, int count) const;

    int size() const;
    int capacity() const { return m_capacity; }
    bool isEmpty() const { return size() == 0; }
    bool isFull() const { return m_full; }

private:
    int m_capacity;
    int m_head = 0;
    int m_tail = 0;
    bool m_full = false;
    QByteArray m_storage;
};
