// Storage that hands out elements from blocks of a fixed count and never
// moves them, so that other threads may keep pointers to them. Single
// elements are never freed, only the whole sequence.
#pragma once

#include <new>

namespace OrvoUtils {

// Throws ExceptionMsg: a block could not be allocated.
void throwSequenceAllocationFailure();

template <class T>
class Sequence {
public:
    explicit Sequence(int elementsPerBlock) : perBlock(elementsPerBlock > 0 ? elementsPerBlock : 1) {}
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    ~Sequence() { free(); }

    // The next free element, constructed when its block was made.
    T* append() {
        while (current && current->used == current->elementCount && current->next)
            current = current->next;
        if (!current || current->used == current->elementCount) {
            Block* block = new (std::nothrow) Block;
            T* elements = block ? new (std::nothrow) T[perBlock]() : nullptr;
            if (!elements) {
                delete block;
                throwSequenceAllocationFailure();
            }
            block->elements = elements;
            block->elementCount = perBlock;
            block->previous = current;
            if (current)
                current->next = block;
            else
                first = block;
            current = block;
            bytesAllocated += sizeof(Block) + sizeof(T) * static_cast<unsigned>(perBlock);
        }
        ++handedOut;
        return &current->elements[current->used++];
    }

    // Destroys every element and block; the sequence is empty and usable.
    void free() {
        for (Block* block = first; block;) {
            Block* next = block->next;
            delete[] block->elements;
            delete block;
            block = next;
        }
        first = current = nullptr;
        handedOut = 0;
        bytesAllocated = 0;
    }

    int count() const { return handedOut; }
    long allocatedBytes() const { return bytesAllocated; }

    // Calls visit with each handed-out element in order until it returns true;
    // returns that element, or null.
    template <class Visit>
    T* find(Visit visit) {
        for (Block* block = first; block; block = block->next)
            for (int i = 0; i < block->used; ++i)
                if (visit(block->elements[i]))
                    return &block->elements[i];
        return nullptr;
    }

private:
    struct Block {
        Block* next = nullptr;
        Block* previous = nullptr;
        int used = 0;
        int elementCount = 0;
        T* elements = nullptr;
    };

    Block* first = nullptr;
    Block* current = nullptr;
    int handedOut = 0;
    int perBlock;
    long bytesAllocated = 0;
};

}  // namespace OrvoUtils
