# lwIP for the tunnel helper, built from Debian's `lwip` source package with
# the helper's own options (novra-tunnel/stack/lwip/lwipopts.h): Debian's
# binary build keeps a 64 KiB window, half-second timers and no selective
# acknowledgements, which cost the tunnel its pace on a lossy link.
#
# The source is unpacked in the build folder, never in the repository:
# NOVRA_LWIP_SOURCE names an unpacked tree; left empty, `apt-get source lwip`
# fetches it into the build folder once (scripts/setup adds the deb-src entry
# it needs).
set(NOVRA_LWIP_SOURCE "" CACHE PATH "An unpacked lwIP 2.1 source tree (Debian's lwip source package)")

# Debian 12's lwip source package, and the folder it unpacks to.
set(NOVRA_LWIP_DEBIAN 2.1.3+dfsg1-2)
set(NOVRA_LWIP_UPSTREAM 2.1.3+dfsg1)

function(novra_find_lwip_source out)
  if(NOVRA_LWIP_SOURCE)
    set(${out} ${NOVRA_LWIP_SOURCE} PARENT_SCOPE)
    return()
  endif()
  set(fetch ${PROJECT_BINARY_DIR}/_deps/lwip)
  # One known version of Debian's package, unpacked under its upstream name,
  # so every build compiles the same source with the same options.
  set(dir ${fetch}/lwip-${NOVRA_LWIP_UPSTREAM})
  if(NOT EXISTS ${dir}/src/core/tcp_in.c)
    find_program(NOVRA_APT_GET apt-get)
    find_program(NOVRA_DPKG_SOURCE dpkg-source)
    if(NOT NOVRA_APT_GET OR NOT NOVRA_DPKG_SOURCE)
      message(FATAL_ERROR "Building lwIP needs apt-get and dpkg-source (dpkg-dev) to fetch Debian's lwip source package; "
                          "or set NOVRA_LWIP_SOURCE to an unpacked lwIP 2.1 tree")
    endif()
    file(MAKE_DIRECTORY ${fetch})
    message(STATUS "Fetching Debian's lwip source package ${NOVRA_LWIP_DEBIAN} into ${fetch}")
    execute_process(COMMAND ${NOVRA_APT_GET} source -qq lwip=${NOVRA_LWIP_DEBIAN}
                    WORKING_DIRECTORY ${fetch} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${dir}/src/core/tcp_in.c)
      message(FATAL_ERROR "`apt-get source lwip=${NOVRA_LWIP_DEBIAN}` failed (scripts/setup adds the deb-src entry it needs):\n${log}")
    endif()
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

novra_find_lwip_source(NOVRA_LWIP_DIR)
if(NOT EXISTS ${NOVRA_LWIP_DIR}/src/core/tcp_in.c)
  message(FATAL_ERROR "${NOVRA_LWIP_DIR} does not hold lwIP's source (src/core/tcp_in.c)")
endif()
# Its licence asks that the notice go with the program that links it: the
# install folder carries it (NovraInstall.cmake).
set(NOVRA_LWIP_LICENSE ${NOVRA_LWIP_DIR}/COPYING CACHE INTERNAL "lwIP's licence, shipped beside the tunnel helper")

set(NOVRA_LWIP_OPTIONS ${NOVRA_REPO_ROOT}/novra-tunnel/stack/lwip)

# The headers: our options and port header first, then lwIP's own.
add_library(novra-lwip-headers INTERFACE)
target_include_directories(novra-lwip-headers SYSTEM INTERFACE ${NOVRA_LWIP_OPTIONS} ${NOVRA_LWIP_DIR}/src/include)

# The core with IPv4, IPv6, TCP and UDP; the sequential and socket APIs,
# DHCP, ARP and the rest are not used. Its objects go into novra-tunnel.
set(lwip_core ${NOVRA_LWIP_DIR}/src/core)
add_library(novra-lwip OBJECT
  ${lwip_core}/init.c ${lwip_core}/def.c ${lwip_core}/inet_chksum.c ${lwip_core}/ip.c ${lwip_core}/mem.c
  ${lwip_core}/memp.c ${lwip_core}/netif.c ${lwip_core}/pbuf.c ${lwip_core}/stats.c ${lwip_core}/sys.c
  ${lwip_core}/tcp.c ${lwip_core}/tcp_in.c ${lwip_core}/tcp_out.c ${lwip_core}/timeouts.c ${lwip_core}/udp.c
  ${lwip_core}/ipv4/icmp.c ${lwip_core}/ipv4/ip4_frag.c ${lwip_core}/ipv4/ip4.c ${lwip_core}/ipv4/ip4_addr.c
  ${lwip_core}/ipv6/icmp6.c ${lwip_core}/ipv6/inet6.c ${lwip_core}/ipv6/ip6.c ${lwip_core}/ipv6/ip6_addr.c
  ${lwip_core}/ipv6/ip6_frag.c ${lwip_core}/ipv6/mld6.c ${lwip_core}/ipv6/nd6.c)
# Someone else's code: built with its own warnings, not ours turned to errors.
set_property(TARGET novra-lwip PROPERTY COMPILE_OPTIONS -w)
target_link_libraries(novra-lwip PUBLIC novra-lwip-headers)
