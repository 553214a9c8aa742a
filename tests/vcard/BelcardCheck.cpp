// Reads a file of vCard 4.0 cards with a strict reader of its grammar and
// prints how many cards it took; exit code 1 when it refused the file (it
// takes a file whole or not at all).

#include <belcard/belcard.hpp>
#include <belcard/belcard_parser.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: belcard_check FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto cards = belcard::BelCardParser::getInstance()->parse(text.str());
    if (!cards) {
        std::cout << "refused\n";
        return 1;
    }
    std::cout << cards->getCards().size() << '\n';
    for (const auto& card : cards->getCards())
        std::cout << (card->getUniqueId() ? card->getUniqueId()->getValue() : "-") << '\n';
    return 0;
}
