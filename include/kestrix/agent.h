/**
 * @file agent.h
 * @brief The contract between the Kestrix client module and an agent module.
 *
 * The agent is a separately versioned library ("kxag.dll" / "kxag.so" in the
 * module's home directory) that exports one routine, "a". The client module
 * loads it, calls "a" on the host's thread only, and unloads it again when
 * the game server asks for that or a new version is installed.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef KESTRIX_AGENT_H
#define KESTRIX_AGENT_H

#include "kestrix/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Name of the agent's one export. */
#define KX_AGENT_ENTRY "a"

/** @name Codes of the agent's entry
 *  @{ */
#define KX_AGENT_START 1        /**< once at the end of the module's start-up; returns the version */
#define KX_AGENT_VERSION 77     /**< returns the agent's version number */
#define KX_AGENT_SIGNATURES 79  /**< data = the protection checks' signature list */
/** Any other code comes from the game server with data = its request text;
 *  the result is 0 when done, otherwise a pointer to an error text that
 *  stays valid until the next call. @} */

/**
 * The agent's entry: a(host record, code, argument, data). The result is a
 * number or a text pointer, by code.
 */
typedef kx_word (KX_CDECL *kx_agent_entry_fn)(HostInterface *host, int code, kx_word argument, const void *data);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_AGENT_H */
