#ifndef NOVRA_LWIP_ARCH_CC_H
#define NOVRA_LWIP_ARCH_CC_H
/* lwIP's view of the platform: Linux with glibc. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

/* On 64 bits lwIP's bookkeeping of an IPv6 fragment no longer fits in the
 * fragment header it would overlay. */
#if defined __LP64__
#define IPV6_FRAG_COPYHEADER 1
#endif

#define LWIP_TIMEVAL_PRIVATE 0
#define LWIP_ERRNO_INCLUDE <errno.h>
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS
#include <arpa/inet.h>

/* Initial sequence numbers and local ports come from here. */
#define LWIP_RAND() ((u32_t)random())

#define LWIP_PLATFORM_DIAG(x) do { printf x; } while (0)
#define LWIP_PLATFORM_ASSERT(x) do { fprintf(stderr, "lwIP assertion failed: %s (%s:%d)\n", x, __FILE__, __LINE__); abort(); } while (0)

#endif
