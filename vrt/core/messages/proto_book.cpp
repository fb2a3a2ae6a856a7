/*
 * Maps an IP protocol number to a short printable keyword through one table shared by all callers.
 * proto_name() fetches the table from proto_book(), looks the number up and falls back to a
 * placeholder when there is no entry. The table is const once built, so concurrent lookups need no
 * lock.
 */
#include "messages/proto_book.h"
#include "messages/error_codes.h"

namespace vrt::messages {

const ProtoBook &proto_book()
{
    // Being local, the map is built when control first arrives here, so a caller that runs during
    // another file's static initialisation still finds it filled. It stores pointers to string
    // literals, not copies.
    static const ProtoBook book{
        {0, "IP"}, {1, "ICMP"}, {2, "IGMP"}, {3, "GGP"}, {4, "IP-ENCAP"}, {5, "ST"}, {6, "TCP"}, {7, "CBT"},
        {8, "EGP"}, {9, "IGP"}, {10, "BBN-RCC-MON"}, {11, "NVP-II"}, {12, "PUP"}, {13, "ARGUS"}, {14, "EMCON"},
        {15, "XNET"}, {16, "CHAOS"}, {17, "UDP"}, {18, "MUX"}, {19, "DCN-MEAS"}, {20, "HMP"}, {21, "PRM"},
        {22, "XNS-IDP"}, {23, "TRUNK-1"}, {24, "TRUNK-2"}, {25, "LEAF-1"}, {26, "LEAF-2"}, {27, "RDP"},
        {28, "IRTP"}, {29, "ISO-TP4"}, {30, "NETBLT"}, {31, "MFE-NSP"}, {32, "MERIT-INP"}, {33, "DCCP"},
        {34, "3PC"}, {35, "IDPR"}, {36, "XTP"}, {37, "DDP"}, {38, "IDPR-CMTP"}, {39, "TP++"}, {40, "IL"},
        {41, "IPV6"}, {42, "SDRP"}, {43, "IPV6-ROUT"}, {44, "IPV6-FRAG"}, {45, "IDRP"}, {46, "RSVP"},
        {47, "GRE"}, {48, "DSR"}, {49, "BNA"}, {50, "ESP"}, {51, "AH"}, {52, "I-NLSP"}, {53, "SWIPE"},
        {54, "NARP"}, {55, "MOBILE"}, {56, "TLSP"}, {57, "SKIP"}, {58, "IPV6-ICMP"}, {59, "IPV6-NONXT"},
        {60, "IPV6-OPTS"}, {62, "CFTP"}, {64, "SAT-EXPAK"}, {65, "KRYPTOLAN"}, {66, "RVD"}, {67, "IPPC"},
        {69, "SAT-MON"}, {70, "VISA"}, {71, "IPCV"}, {72, "CPNX"}, {73, "CPHB"}, {74, "WSN"}, {75, "PVP"},
        {76, "BR-SAT-MON"}, {77, "SUN-ND"}, {78, "WB-MON"}, {79, "WB-EXPAK"}, {80, "ISO-IP"}, {81, "VMTP"},
        {82, "SECURE-VMTP"}, {83, "VINES"}, {84, "TTP"}, {85, "NSFNET-IGP"}, {86, "DGP"}, {87, "TCF"},
        {88, "EIGRP"}, {89, "OSPFIGP"}, {90, "Sprite-RPC"}, {91, "LARP"}, {92, "MTP"}, {93, "AX.25"},
        {94, "IPIP"}, {95, "MICP"}, {96, "SCC-SP"}, {97, "ETHERIP"}, {98, "ENCAP"}, {100, "GMTP"},
        {101, "IFMP"}, {102, "PNNI"}, {103, "PIM"}, {104, "ARIS"}, {105, "SCPS"}, {106, "QNX"}, {107, "A_N"},
        {108, "IPComp"}, {109, "SNP"}, {110, "Compaq-Peer"}, {111, "IPX-in-IP"}, {112, "VRRP"}, {113, "PGM"},
        {115, "L2TP"}, {116, "DDX"}, {117, "IATP"}, {118, "STP"}, {119, "SRP"}, {120, "UTI"}, {121, "SMP"},
        {122, "SM"}, {123, "PTP"}, {124, "ISIS"}, {125, "FIRE"}, {126, "CRTP"}, {127, "CRUDP"},
        {128, "SSCOPMCE"}, {129, "IPLT"}, {130, "SPS"}, {131, "PIPE"}, {132, "SCTP"}, {133, "FC"},
        {254, "DIVERT"},
    };
    return book;
}

// The result is never null and must not be freed. It points to a literal, so it stays valid for
// the whole run.
const char *proto_name(unsigned protocol)
{
    const ProtoBook &book = proto_book();
    // find() leaves the table as it is, while operator[] would insert and cannot be used on a
    // const map. For example, 6 gives "TCP", while 61 has no entry, reaches end() and gives "---".
    auto it = book.find(protocol);
    return it == book.end() ? "---" : it->second;
}

} // namespace vrt::messages
