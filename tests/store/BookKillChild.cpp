// The child of the kill test (BookKillTest.cpp): loads the book in the
// folder it is given and runs the round's operations, writing one byte to
// descriptor 3 as each one is acknowledged, until it is killed.
//
//     book_kill_child FOLDER ROUND

#include "BookKillOperations.h"

#include "store/Book.h"

#include <random>
#include <string>

#include <unistd.h>

using namespace kestovar;
using namespace booktest;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    try {
        const auto round = static_cast<unsigned>(std::stoul(argv[2]));
        Book book(argv[1], CaselessCp1251Order());
        book.load();
        std::mt19937 random(round);
        for (unsigned i = 0;; ++i) {
            Apply(book, NextOperation(random, book.size(), round, i));
            const char done = 1;
            if (::write(3, &done, 1) != 1)
                return 2;
        }
    } catch (...) {
        return 3;
    }
}
