/* Kestrix integration for Teeworlds (zlib licence, see license.txt in integrations/teeworlds). */
#ifndef ENGINE_KESTRIX_HOOKS_H
#define ENGINE_KESTRIX_HOOKS_H

// Where the engine's shared parts and the game layer reach the Kestrix host
// without knowing it: each pointer stays null in a game without the module.

// CConsole::ExecuteLineStroked offers each line; true: the host took it.
extern bool (*g_pfnKxConsoleLine)(const char *pLine, int Stroke);
// The game console's Tab on a "kx_" word; true: the line was completed in place.
extern bool (*g_pfnKxComplete)(char *pLine, int Size);
// The game console's history: the line as it may be kept, the value of a
// secret of the module's left out (in place); true when something was.
extern bool (*g_pfnKxHistoryLine)(char *pLine, int Size);
// CBinds answers the binding of a key with a modifier (MODIFIER_NONE .. _ALT).
extern const char *(*g_pfnKxBinding)(int Key, int Modifier);
extern int g_KxBindingModifiers;

#endif
