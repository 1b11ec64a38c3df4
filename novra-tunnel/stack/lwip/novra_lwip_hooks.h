#ifndef NOVRA_LWIP_HOOKS_H
#define NOVRA_LWIP_HOOKS_H
/* The hooks lwIP calls into the helper; defined in stack/loss_recovery.cpp. */
#include "lwip/arch.h"
#include "lwip/err.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tcp_pcb;
struct tcp_hdr;
struct pbuf;
err_t novra_tcp_segment_arrived(struct tcp_pcb *pcb, struct tcp_hdr *hdr, u16_t optlen, u16_t opt1len, u8_t *opt2,
                                struct pbuf *p);

#ifdef __cplusplus
}
#endif

#endif
