/*
 * A doubly linked list that owns its nodes and hands out their addresses as opaque handles.
 * Insertions go through InsertNode and single removals through Unlink, which keep head, tail and
 * count in step; RemoveAll frees the whole chain itself. A walk starts from GetHeadPosition or
 * GetTailPosition and goes on with GetNext or GetPrev until the handle is null. Handles are not
 * checked, so one passed for access, insertion or removal must be non-null and belong to a live
 * element of this list.
 */
#pragma once
// An ordered list with position handles. A POSITION stays valid until its
// element is removed; null means "none" (before the head, past the tail, not
// found).
#include <cstddef>
#include <iterator>
#include <utility>

// Declared without a body, so callers can store and compare handles but not look inside them.
struct __KVRPosition;
using POSITION = __KVRPosition*;

template <class T> class CKVRLinkList
{
    struct Node
    {
        T value;
        Node* prev = nullptr;
        Node* next = nullptr;
    };

public:
    CKVRLinkList() = default;
    CKVRLinkList(const CKVRLinkList& other) { Append(other); }
    CKVRLinkList(CKVRLinkList&& other) noexcept { Swap(other); }
    CKVRLinkList& operator=(const CKVRLinkList& other)
    {
        if (this != &other)
        {
            // The copy is finished before anything here changes, so if copying an element throws,
            // this list stays as it was. After the swap the old nodes are freed with the local
            // copy.
            CKVRLinkList copy(other);
            Swap(copy);
        }
        return *this;
    }
    CKVRLinkList& operator=(CKVRLinkList&& other) noexcept
    {
        if (this != &other)
        {
            // Emptying this list first means the swap leaves other empty instead of holding the
            // old elements.
            RemoveAll();
            Swap(other);
        }
        return *this;
    }
    virtual ~CKVRLinkList() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    POSITION GetHeadPosition() const { return ToPos(m_pHead); }
    POSITION GetTailPosition() const { return ToPos(m_pTail); }

    // The element at pos; pos moves to the next one (null after the tail).
    T& GetNext(POSITION& pos)
    {
        Node* n = ToNode(pos);
        // pos moves on before the value is returned, so a caller that kept the earlier handle may
        // remove that element and carry on with the walk.
        pos = ToPos(n->next);
        return n->value;
    }
    const T& GetNext(POSITION& pos) const
    {
        const Node* n = ToNode(pos);
        pos = ToPos(n->next);
        return n->value;
    }
    T& GetPrev(POSITION& pos)
    {
        Node* n = ToNode(pos);
        pos = ToPos(n->prev);
        return n->value;
    }
    T& GetAt(POSITION pos) { return ToNode(pos)->value; }
    const T& GetAt(POSITION pos) const { return ToNode(pos)->value; }
    void SetAt(POSITION pos, const T& value) { ToNode(pos)->value = value; }

    // The head and tail getters read through the pointer without a test, so the list must not be
    // empty.
    T& GetHead() { return m_pHead->value; }
    const T& GetHead() const { return m_pHead->value; }
    T& GetTail() { return m_pTail->value; }
    const T& GetTail() const { return m_pTail->value; }

    // Position of the index-th (0-based) element, null when out of range.
    POSITION FindIndex(int index) const
    {
        if (index < 0 || index >= m_nCount)
            return nullptr;
        // Walks from the head, so index 2 follows two links; a loop over all indexes costs
        // quadratic time, where GetNext takes one step per element.
        Node* n = m_pHead;
        while (index-- > 0)
            n = n->next;
        return ToPos(n);
    }
    // The index-th element, null when out of range.
    T* GetByIndex(int index)
    {
        POSITION pos = FindIndex(index);
        return pos ? &ToNode(pos)->value : nullptr;
    }
    const T* GetByIndex(int index) const
    {
        POSITION pos = FindIndex(index);
        return pos ? &ToNode(pos)->value : nullptr;
    }
    // Position of the first element equal to value (from after startAfter), null when none.
    POSITION Find(const T& value, POSITION startAfter = nullptr) const
    {
        // Passing each hit back as startAfter visits duplicates in turn: in 7, 3, 7 a search for 7
        // gives the first element, then the third, then null.
        Node* n = startAfter ? ToNode(startAfter)->next : m_pHead;
        for (; n; n = n->next)
            if (n->value == value)
                return ToPos(n);
        return nullptr;
    }

    POSITION AddTail(const T& value) { return InsertNode(new Node{value}, m_pTail, nullptr); }
    POSITION AddTail(T&& value) { return InsertNode(new Node{std::move(value)}, m_pTail, nullptr); }
    POSITION AddHead(const T& value) { return InsertNode(new Node{value}, nullptr, m_pHead); }
    POSITION InsertAfter(POSITION pos, const T& value)
    {
        Node* n = ToNode(pos);
        return InsertNode(new Node{value}, n, n->next);
    }
    POSITION InsertBefore(POSITION pos, const T& value)
    {
        Node* n = ToNode(pos);
        return InsertNode(new Node{value}, n->prev, n);
    }
    void Append(const CKVRLinkList& other)
    {
        for (Node* n = other.m_pHead; n; n = n->next)
            AddTail(n->value);
    }

    // Removes the head and gives its value; the list must not be empty.
    T RemoveHead()
    {
        Node* n = m_pHead;
        // The value is moved out first because Unlink deletes the node that holds it.
        T value = std::move(n->value);
        Unlink(n);
        return value;
    }
    T RemoveTail()
    {
        Node* n = m_pTail;
        T value = std::move(n->value);
        Unlink(n);
        return value;
    }
    void RemoveAt(POSITION pos) { Unlink(ToNode(pos)); }
    void RemoveAll()
    {
        Node* n = m_pHead;
        while (n)
        {
            // The link must be read before the node is deleted.
            Node* next = n->next;
            delete n;
            n = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
    }

    // Only the ends and counts change hands. Nodes stay where they are in memory, so a handle
    // remains valid but now belongs to the other list.
    void Swap(CKVRLinkList& other) noexcept
    {
        std::swap(m_pHead, other.m_pHead);
        std::swap(m_pTail, other.m_pTail);
        std::swap(m_nCount, other.m_nCount);
    }

    // Range-for support.
    template <class V, class N> class Iter
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;
        Iter() = default;
        explicit Iter(N* n) : m_n(n) {}
        V& operator*() const { return m_n->value; }
        V* operator->() const { return &m_n->value; }
        Iter& operator++()
        {
            // Reads the link from the current node, so removing that element inside a range-for
            // breaks the loop; walk by position when removing.
            m_n = m_n->next;
            return *this;
        }
        Iter operator++(int)
        {
            Iter old = *this;
            m_n = m_n->next;
            return old;
        }
        bool operator==(const Iter& o) const { return m_n == o.m_n; }
        bool operator!=(const Iter& o) const { return m_n != o.m_n; }

    private:
        N* m_n = nullptr;
    };
    using iterator = Iter<T, Node>;
    using const_iterator = Iter<const T, const Node>;
    iterator begin() { return iterator(m_pHead); }
    // The end is a null node, which is what stepping past the tail gives.
    iterator end() { return iterator(nullptr); }
    const_iterator begin() const { return const_iterator(m_pHead); }
    const_iterator end() const { return const_iterator(nullptr); }

private:
    // A handle is the node's address under another type, so null converts to null both ways.
    static POSITION ToPos(Node* n) { return reinterpret_cast<POSITION>(n); }
    static Node* ToNode(POSITION p) { return reinterpret_cast<Node*>(p); }

    // prev and next must be neighbours, with null standing for an open end. On a null side the
    // head or tail pointer is set instead of a node's link; in an empty list both are null, so n
    // becomes head and tail.
    POSITION InsertNode(Node* n, Node* prev, Node* next)
    {
        n->prev = prev;
        n->next = next;
        (prev ? prev->next : m_pHead) = n;
        (next ? next->prev : m_pTail) = n;
        ++m_nCount;
        return ToPos(n);
    }
    // Joins the neighbours to each other before freeing n. Removing the only element writes null
    // to both head and tail.
    void Unlink(Node* n)
    {
        (n->prev ? n->prev->next : m_pHead) = n->next;
        (n->next ? n->next->prev : m_pTail) = n->prev;
        --m_nCount;
        delete n;
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    int m_nCount = 0;
};
