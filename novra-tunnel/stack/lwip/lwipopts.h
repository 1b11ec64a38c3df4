#ifndef NOVRA_LWIPOPTS_H
#define NOVRA_LWIPOPTS_H
/* lwIP as the tunnel helper builds it: one point-to-point interface to the
 * WireGuard device, the raw TCP and UDP interfaces only, every call made under
 * the helper's own core lock (stack/core_lock.hpp), so no operating-system
 * layer of lwIP's. The TCP options are sized for a tunnel that carries a few
 * hundred megabytes a second over round trips from under a millisecond to
 * tens of milliseconds, and loses datagrams now and then. */

#define NO_SYS                        1
#define SYS_LIGHTWEIGHT_PROT          0
#define LWIP_NETCONN                  0
#define LWIP_SOCKET                   0

/* Memory from malloc, as the packets and queues of a connection vary widely. */
#define MEM_LIBC_MALLOC               1
#define MEMP_MEM_MALLOC               1
#define MEM_ALIGNMENT                 8
#define LWIP_NETIF_TX_SINGLE_PBUF     1

#define LWIP_IPV4                     1
#define LWIP_IPV6                     1
#define LWIP_ICMP                     1
#define LWIP_ICMP6                    1
#define LWIP_TCP                      1
#define LWIP_UDP                      1
#define LWIP_RAW                      0
#define LWIP_ARP                      0
#define LWIP_ETHERNET                 0
#define LWIP_DHCP                     0
#define LWIP_AUTOIP                   0
#define LWIP_IGMP                     0
#define LWIP_DNS                      0
#define LWIP_IPV6_MLD                 0
#define LWIP_IPV6_AUTOCONFIG          0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_ND6_QUEUEING             0
#define LWIP_IPV6_NUM_ADDRESSES       6
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1
#define LWIP_CHECKSUM_ON_COPY         1
#define LWIP_STATS                    0
#define LWIP_NOASSERT_ON_ERROR        1

/* TCP. The segment size follows the interface's MTU (1420 by default). */
#define TCP_MSS                       1460
#define TCP_CALCULATE_EFF_SEND_MSS    1
/* A receive window of 1 MiB, advertised with window scaling (a round trip
 * of 30 ms at 35 MB/s): with 64 KiB a single lost segment fills the window
 * with the segments behind it before the retransmission arrives, and the
 * sender stops. Not more: lwIP walks its queue of out-of-order segments from
 * the start for each one that arrives behind a gap. */
#define LWIP_WND_SCALE                1
#define TCP_RCV_SCALE                 6
#define TCP_WND                       (1024 * 1024)
/* What a connection may have in flight and queued. lwIP sends what its
 * window allows in one burst, unpaced, and a WireGuard peer's receive queue
 * (wireguard-go's) drops what passes about a hundred datagrams at once: a
 * larger buffer only turns into losses there. */
#define TCP_SND_BUF                   (64 * 1024)
#define TCP_SND_QUEUELEN              ((4 * (TCP_SND_BUF) + (TCP_MSS - 1)) / (TCP_MSS))
/* lwIP's own threshold (for its socket layer) must fit its 16 bits. */
#define TCP_SNDLOWAT                  32768
/* Segments that arrive behind a gap are kept, and acknowledged at once with
 * selective acknowledgements, so the peer resends only what was lost. */
#define TCP_QUEUE_OOSEQ               1
#define LWIP_TCP_SACK_OUT             1
#define LWIP_TCP_MAX_SACK_NUM         4
#define LWIP_TCP_KEEPALIVE            1
/* One slot per connection for the loss recovery's state, freed with it. */
#define LWIP_TCP_PCB_NUM_EXT_ARGS     1
/* The fast timer (delayed acknowledgements) every 5 ms, the slow one
 * (retransmission timeouts, counted in its ticks) every 10 ms: lwIP's 250 and
 * 500 ms suit a serial line, not a tunnel whose round trip is a millisecond. */
#define TCP_TMR_INTERVAL              5
/* lwIP gives a connection up after 12 retransmissions, each timeout twice
 * the one before (up to 128 times); from the helper's floor of 200 ms
 * (stack/loss_recovery.hpp) that is about three minutes of silence. */

/* Every segment that arrives for a connection passes through the helper's
 * loss recovery first (stack/loss_recovery.hpp): it reads the peer's
 * selective acknowledgements, which lwIP's sender ignores, and resends the
 * segments they show lost. */
#define LWIP_HOOK_FILENAME            "novra_lwip_hooks.h"
#define LWIP_HOOK_TCP_INPACKET_PCB(pcb, hdr, optlen, opt1len, opt2, p) \
  novra_tcp_segment_arrived(pcb, hdr, optlen, opt1len, opt2, p)

#endif
