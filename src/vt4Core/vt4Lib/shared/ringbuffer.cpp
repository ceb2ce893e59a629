/*
 * Stores bytes in one fixed block, with m_head on the oldest byte and m_tail on the slot written
 * next. Equal indices can mean empty or full, so m_full settles which, and size() tests it first.
 * findCircular() and mid() turn an offset from the oldest byte into a storage index modulo the
 * capacity.
 */
#include "ringbuffer.h"

#include <algorithm>

RingBuffer::RingBuffer(int capacity)
    : m_capacity(capacity), m_storage(capacity, '\0')
{
    Q_ASSERT(capacity > 0);
}

int RingBuffer::size() const
{
    if (m_full)
        return m_capacity;
    return m_tail >= m_head ? m_tail - m_head : m_tail - m_head + m_capacity;
}

void RingBuffer::append(const char &byte)
{
    m_storage[m_tail] = byte;
    m_tail = (m_tail + 1) % m_capacity;
    if (m_full)
        m_head = (m_head + 1) % m_capacity;
    // With capacity 4, head 0 and tail 3, the write wraps the tail to 0, where it meets the head
    // and the buffer becomes full.
    m_full = m_tail == m_head;
}

void RingBuffer::append(const QByteArray &bytes)
{
    for (char byte : bytes)
        append(byte);
}

void RingBuffer::clear()
{
    m_head = 0;
    m_tail = 0;
    m_full = false;
}

int RingBuffer::findCircular(const QByteArray &pattern) const
{
    const int held = size();
    const int length = int(pattern.size());
    if (length == 0 || held == 0 || length > held)
        return -1;
    for (int i = 0; i <= held - length; ++i) {
        int j = 0;
        while (j < length && m_storage.at((m_head + i + j) % m_capacity) == pattern.at(j))
            ++j;
        if (j == length)
            return i;
    }
    return -1;
}

QByteArray RingBuffer::last(int n) const
{
    const int count = std::min(n, size());
    if (count <= 0)
        return QByteArray();
    // Capacity 8, tail 2 and count 5 give start 5, so bytes 5 to 7 are joined with bytes 0 and 1.
    const int start = (m_tail + m_capacity - count) % m_capacity;
    if (start + count > m_capacity)
        return m_storage.mid(start) + m_storage.left(count - (m_capacity - start));
    return m_storage.mid(start, count);
}

QByteArray RingBuffer::mid(int position, int count) const
{
    const int held = size();
    if (count == 0 || held == 0)
        return QByteArray();
    if (position < 0)
        position = std::max(position + held, 0);
    position %= held;
    if (count < 0)
        count = held - position;
    QByteArray result(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        result[i] = m_storage.at((m_head + position + i) % m_capacity);
    return result;
}
