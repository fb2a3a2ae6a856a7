// What the services send piles up here while a command waits: a list with a
// bound, the oldest going first, and a record about the same thing as one
// already kept taking its place instead of adding another.
#pragma once

#include <cstddef>
#include <list>

namespace UserInterface {

// Every record stands for itself.
struct NoCoalescing {
    template <typename T>
    bool operator()(const T &, const T &) const
    {
        return false;
    }
};

template <typename T, size_t Limit, typename Same = NoCoalescing>
class BoundedList {
public:
    using const_iterator = typename std::list<T>::const_iterator;

    void push_back(const T &item)
    {
        for (auto &kept : items)
            if (Same()(kept, item)) {
                kept = item;
                return;
            }
        if (items.size() >= Limit)
            items.pop_front();
        items.push_back(item);
    }
    void clear() { items.clear(); }
    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

private:
    std::list<T> items;
};

} // namespace UserInterface
