// The IP protocol book of the traffic log: its size and the rows whose names
// differ from what a modern protocols file says.
#include "messages/proto_book.h"

#include <gtest/gtest.h>

namespace proto_book_itest {

namespace {

TEST(ProtoBook, RowsOfTheBook)
{
    const vrt::messages::ProtoBook &book = vrt::messages::proto_book();
    EXPECT_EQ(book.size(), 130u);
    EXPECT_EQ(&book, &vrt::messages::proto_book());
    const std::pair<unsigned, const char *> rows[] = {
        {0, "IP"},          {4, "IP-ENCAP"},     {41, "IPV6"},       {43, "IPV6-ROUT"},   {44, "IPV6-FRAG"},
        {47, "GRE"},        {50, "ESP"},         {51, "AH"},         {58, "IPV6-ICMP"},   {59, "IPV6-NONXT"},
        {60, "IPV6-OPTS"},  {89, "OSPFIGP"},     {90, "Sprite-RPC"}, {93, "AX.25"},       {107, "A_N"},
        {108, "IPComp"},    {110, "Compaq-Peer"}, {111, "IPX-in-IP"}, {112, "VRRP"},       {115, "L2TP"},
        {132, "SCTP"},      {133, "FC"},         {254, "DIVERT"},
    };
    for (const auto &[number, name] : rows)
        EXPECT_STREQ(book.at(number), name) << number;
    for (unsigned missing : {61u, 63u, 68u, 99u, 114u, 134u, 253u, 255u})
        EXPECT_EQ(book.count(missing), 0u) << missing;
}

} // namespace

} // namespace proto_book_itest
