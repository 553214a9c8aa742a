#pragma once
// The random operations of the kill test (BookKillTest.cpp), the same for
// the child that runs them on the book (BookKillChild.cpp) and for the test
// that replays them on its model: names are unique, so the list order is the
// order of the names.

#include "BookModel.h"

#include "store/Book.h"

#include <random>
#include <string>

namespace booktest {

struct Operation {
    enum Kind { Add, Edit, Remove, Clear } kind;
    std::size_t pos = 0;
    Rec rec;
};

// Operation i of the round, on a book of size entries.
inline Operation NextOperation(std::mt19937& random, std::size_t size, unsigned round, unsigned i)
{
    Operation op;
    const unsigned roll = random() % 100;
    op.kind = size == 0 || roll < 40 + (size < 10 ? 30 : 0) ? Operation::Add
              : roll < 70                                   ? Operation::Edit
              : roll < 99                                   ? Operation::Remove
                                                            : Operation::Clear;
    op.pos = size == 0 ? 0 : random() % size;
    op.rec = RandomRec(random);
    op.rec.text[0] = Cp("К") + std::to_string(random() % 1000) + "." + std::to_string(round) + "." +
                     std::to_string(i);
    return op;
}

inline void Apply(Model& model, const Operation& op)
{
    switch (op.kind) {
    case Operation::Add: model.add(op.rec); break;
    case Operation::Edit: model.edit(op.pos, op.rec); break;
    case Operation::Remove: model.remove(op.pos); break;
    case Operation::Clear: model.clear(); break;
    }
}

inline void Apply(kestovar::Book& book, const Operation& op)
{
    switch (op.kind) {
    case Operation::Add: book.add(DataOf(op.rec)); break;
    case Operation::Edit: book.edit(op.pos, DataOf(op.rec)); break;
    case Operation::Remove: book.remove(op.pos); break;
    case Operation::Clear: book.clear(); break;
    }
}

}  // namespace booktest
