/*
===========================================================================
Kestrix client module host for ioquake3.

This file is part of the Kestrix integration for ioquake3 and is free
software; you can redistribute it and/or modify it under the terms of the
GNU General Public License as published by the Free Software Foundation;
either version 2 of the License, or (at your option) any later version.
See COPYING.txt in integrations/ioquake3.
===========================================================================
*/
// cl_kestrix.c -- the client as a host of the Kestrix module (kxcl.so)
//
// The module is loaded once at start-up and lives until the process ends.
// One HostInterface record, owned here, answers its callbacks from the
// engine's own state. ca runs once per client frame: from the renderer just
// before the swap, while the finished frame is still in the back buffer
// (so host_capture can read it), or after the screen update when nothing
// was drawn. The module's bytes travel inside the game's own packets: the
// client writes them as clc_kestrix operations, the server as svc_kestrix,
// an extension both ends agree on: the client's userinfo says "kxcl", the
// server's serverinfo "sv_kestrix 1", and neither op goes to a peer that
// did not say so. The frame read-back is the renderer's optional Kestrix
// extension (GetRefKestrixAPI); without it the renderer is used as any other.

#include "client.h"
#include "../sys/sys_loadlib.h"
#include "kestrix/host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#define KX_SERVICE_TEXT 256		// the module's buffers: 255 characters and the NUL
#define KX_MAX_PAYLOAD 2048		// the module's frames are at most 1110 bytes
#define KX_OUT_QUEUE 64
#define KX_PACKET_BYTES 1200	// module bytes per client packet, beside the usercmds
#define KX_CA_BUDGET_MS 4

typedef struct {
	int		length;
	byte	data[KX_MAX_PAYLOAD];
} kxPayload_t;

static struct {
	void		*library;
	qboolean	commandsAdded;
	kx_ca_fn	ca;
	kx_cb_fn	cb;
	HostInterface	record;
	qboolean	failureShown;
	int			newModuleShown;
	qboolean	frameDue;			// ca has not run in this client frame yet
	qboolean	frameReadable;		// inside the renderer's frame-finished call
	int			lastActiveCheck;

	// bytes for the server, written into the next packets
	kxPayload_t	out[KX_OUT_QUEUE];
	int			outHead, outCount;
	int			outDropped;

	// walks of the host services 109, 110 and 111
	char		searchText[KX_SERVICE_TEXT];
	cvar_t		*searchAt;
	qboolean	searchStarted;
	cvar_t		*walkAt[2];
	qboolean	walkStarted[2];

	// frame statistics for kxframes, kept only with cl_kxFrameStats 1
	qboolean	stats;
	double		statsSince;
	double		frameStart;
	int			statsFrames;
	double		statsLongest, statsTotal;
	double		statsModuleLongest, statsModuleTotal;
	double		statsReadLongest, statsModuleCpuLongest;
	int			statsReads;
	int			statsHandedOver;	// frames handed over a frame after their read-back
	qboolean	readThisFrame;		// the module read the finished frame in this frame
	double		statsReadFrameLongest;
} kx;

static cvar_t *cl_kxModule;
static cvar_t *cl_kestrix;
static cvar_t *cl_kxUserinfo;
static cvar_t *cl_kxHandOver;		// 0: the module reads the frame inside the frame, as before
static cvar_t *cl_kxFrameStats;		// developers' frame timing for kxframes

// the renderer's Kestrix extension; NULL when it has none
static refKestrixExport_t *kxre;

static double CL_Kx_Microseconds( void ) {
#ifdef _WIN32
	static double perMicrosecond;
	LARGE_INTEGER count;
	if ( !perMicrosecond ) {
		LARGE_INTEGER frequency;
		QueryPerformanceFrequency( &frequency );
		perMicrosecond = (double)frequency.QuadPart / 1000000.0;
	}
	QueryPerformanceCounter( &count );
	return (double)count.QuadPart / perMicrosecond;
#else
	struct timespec now;
	clock_gettime( CLOCK_MONOTONIC, &now );
	return (double)now.tv_sec * 1000000.0 + (double)now.tv_nsec / 1000.0;
#endif
}

// The calling thread's processor time: a long call that used little of it
// was preempted by the system. Windows counts it precisely only in cycles
// (its thread times move in steps of the scheduler's tick): kxframes gives
// them there in place of microseconds. Wine does not count cycles
// (QueryThreadCycleTime fails): under Wine the Linux kernel's clock of the
// thread is read with its own system call, in microseconds.
typedef enum { KX_CPU_UNKNOWN, KX_CPU_MICROSECONDS, KX_CPU_CYCLES, KX_CPU_NONE } kxCpuClock_t;
static kxCpuClock_t kxCpuClock;

#if defined( _WIN32 ) && defined( __GNUC__ ) && ( defined( __i386__ ) || defined( __x86_64__ ) )
#define KX_WINE_THREAD_CLOCK
// clock_gettime( CLOCK_THREAD_CPUTIME_ID ) of Linux, for a program under Wine only
static qboolean CL_Kx_WineThreadClock( double *microseconds ) {
	long result;
#ifdef __i386__
	struct { long sec, nsec; } now;
	__asm__ volatile ( "int $0x80" : "=a"( result ) : "a"( 265L ), "b"( 3L ), "c"( &now ) : "memory" );
#else
	struct { long long sec, nsec; } now;
	__asm__ volatile ( "syscall" : "=a"( result ) : "a"( 228L ), "D"( 3L ), "S"( &now ) : "rcx", "r11", "memory" );
#endif
	if ( result != 0 ) {
		return qfalse;
	}
	*microseconds = (double)now.sec * 1000000.0 + (double)now.nsec / 1000.0;
	return qtrue;
}
#endif

static double CL_Kx_ThreadCpu( void ) {
#ifdef _WIN32
	ULONG64 cycles = 0;
	if ( kxCpuClock == KX_CPU_UNKNOWN ) {
		HMODULE ntdll = GetModuleHandleA( "ntdll.dll" );
		double microseconds;
		kxCpuClock = KX_CPU_NONE;
		if ( QueryThreadCycleTime( GetCurrentThread(), &cycles ) && cycles ) {
			kxCpuClock = KX_CPU_CYCLES;
		}
#ifdef KX_WINE_THREAD_CLOCK
		else if ( ntdll && GetProcAddress( ntdll, "wine_get_version" ) && CL_Kx_WineThreadClock( &microseconds ) ) {
			kxCpuClock = KX_CPU_MICROSECONDS;
		}
#endif
	}
	if ( kxCpuClock == KX_CPU_CYCLES ) {
		QueryThreadCycleTime( GetCurrentThread(), &cycles );
		return (double)cycles;
	}
#ifdef KX_WINE_THREAD_CLOCK
	if ( kxCpuClock == KX_CPU_MICROSECONDS ) {
		double microseconds = 0;
		CL_Kx_WineThreadClock( &microseconds );
		return microseconds;
	}
#endif
	return 0;
#else
	struct timespec now;
	kxCpuClock = KX_CPU_MICROSECONDS;
	clock_gettime( CLOCK_THREAD_CPUTIME_ID, &now );
	return (double)now.tv_sec * 1000000.0 + (double)now.tv_nsec / 1000.0;
#endif
}

// The longest call's processor time as kxframes gives it.
static const char *CL_Kx_CpuText( double longest ) {
	switch ( kxCpuClock ) {
	case KX_CPU_MICROSECONDS:
		return va( "processor time %.3f ms", longest / 1000.0 );
	case KX_CPU_CYCLES:
		return va( "processor time %.3f million cycles", longest / 1000000.0 );
	default:
		return "processor time not counted on this system";
	}
}

static void CL_Kx_CopyOut( char *buffer, const char *text ) {
	Q_strncpyz( buffer, text ? text : "", KX_SERVICE_TEXT );
}

/*
==============================================================
Callbacks of the module
==============================================================
*/

static qboolean CL_Kx_OnServer( void ) {
	return clc.state >= CA_CONNECTED && !clc.demoplaying;
}

static kx_word KX_CDECL CL_Kx_Service( int code, char *buffer ) {
	char value[KX_SERVICE_TEXT];

	if ( !buffer ) {
		return 1;
	}
	switch ( code ) {
	case KX_SVC_CVAR_BUILT:
		// the module's own names ("mapname", "sv_hostname") are the connected
		// server's: its serverinfo first, the local cvar otherwise; but the
		// version is this client's own
		if ( clc.state >= CA_PRIMED && !clc.demoplaying && Q_stricmp( buffer, "version" ) ) {
			const char *info = cl.gameState.stringData + cl.gameState.stringOffsets[CS_SERVERINFO];
			const char *found = Info_ValueForKey( info, buffer );
			if ( found[0] ) {
				CL_Kx_CopyOut( buffer, found );
				return 0;
			}
		}
		// fall through
	case KX_SVC_CVAR:
		if ( Cvar_Flags( buffer ) & CVAR_NONEXISTENT ) {
			return 1;
		}
		Cvar_VariableStringBuffer( buffer, value, sizeof( value ) );
		CL_Kx_CopyOut( buffer, value );
		return 0;

	case KX_SVC_SERVER_ADDRESS:
		CL_Kx_CopyOut( buffer, CL_Kx_OnServer() ? NET_AdrToStringwPort( clc.serverAddress ) : "" );
		return 0;

	case KX_SVC_FIND_BINDING: {
		int start = 0, used = 0, key;
		if ( sscanf( buffer, "%d %n", &start, &used ) < 1 || start < 0 ) {
			return 1;
		}
		for ( key = start; key < MAX_KEYS; key++ ) {
			if ( keys[key].binding && keys[key].binding[0] && Q_stristr( keys[key].binding, buffer + used ) ) {
				Com_sprintf( buffer, KX_SERVICE_TEXT, "%d", key );
				return 0;
			}
		}
		return 1;
	}

	case KX_SVC_KEY_BINDING:
	case KX_SVC_KEY_NAME: {
		int key = atoi( buffer );
		if ( key < 0 || key >= MAX_KEYS ) {
			buffer[0] = '\0';
			return 0;
		}
		CL_Kx_CopyOut( buffer, code == KX_SVC_KEY_BINDING ? Key_GetBinding( key ) : Key_KeynumToString( key ) );
		return 0;
	}

	case KX_SVC_CVAR_SEARCH: {
		// the position is kept while the same text is searched for
		cvar_t *var;
		if ( !kx.searchStarted || strcmp( kx.searchText, buffer ) ) {
			Q_strncpyz( kx.searchText, buffer, sizeof( kx.searchText ) );
			kx.searchAt = cvar_vars;
			kx.searchStarted = qtrue;
		}
		for ( var = kx.searchAt; var; var = var->next ) {
			if ( var->name && var->string &&
				( Q_stristr( var->name, kx.searchText ) || Q_stristr( var->string, kx.searchText ) ) ) {
				kx.searchAt = var->next;
				Com_sprintf( buffer, KX_SERVICE_TEXT, "%s \"%s\"", var->name, var->string );
				return 0;
			}
		}
		kx.searchStarted = qfalse;
		buffer[0] = '\0';
		return 1;
	}

	case KX_SVC_CVAR_WALK:
	case KX_SVC_CVAR_CHANGED: {
		int which = code == KX_SVC_CVAR_CHANGED;
		cvar_t *var = kx.walkStarted[which] ? kx.walkAt[which] : cvar_vars;
		for ( ; var; var = var->next ) {
			if ( !var->name || !var->string ) {
				continue;
			}
			if ( which && var->resetString && !strcmp( var->resetString, var->string ) ) {
				continue;
			}
			kx.walkAt[which] = var->next;
			kx.walkStarted[which] = qtrue;
			if ( which ) {
				CL_Kx_CopyOut( buffer, var->string );
			} else {
				Com_sprintf( buffer, KX_SERVICE_TEXT, "%d", var->flags );
			}
			return (kx_word)var->name;
		}
		kx.walkStarted[which] = qfalse;
		buffer[0] = '\0';
		return 0;
	}

	case KX_SVC_DIAG_A:
	case KX_SVC_DIAG_B:
		Com_sprintf( buffer, KX_SERVICE_TEXT, "%s, connection state %d, frame %d, %dx%d",
			Q3_VERSION, clc.state, cls.framecount, cls.glconfig.vidWidth, cls.glconfig.vidHeight );
		return cls.framecount;

	case KX_SVC_TIMED_REPORT:
		buffer[0] = '\0';
		return 0;

	case KX_SVC_GAME_FOLDER: {
		// the installation, never fs_homepath: a server reaches no file of the player
		const char *base = Cvar_VariableString( "fs_basepath" );
		CL_Kx_CopyOut( buffer, base );
		return base[0] ? 0 : 1;
	}

	case KX_SVC_HOST_LIST: {
		// the game's loaded pk3 files: "name.pk3 checksum purechecksum"
		// the names are cut in place in one buffer of ours; the two lists of
		// numbers are read as the filesystem gives them
		static char names[BIG_INFO_STRING];
		int wanted = atoi( buffer ), index = 0;
		const char *s, *p;
		char *n;
		Q_strncpyz( names, FS_LoadedPakNames(), sizeof( names ) );
		buffer[0] = '\0';
		n = strtok( names, " " );
		while ( n ) {
			if ( index == wanted ) {
				break;
			}
			index++;
			n = strtok( NULL, " " );
		}
		if ( !n || wanted < 0 ) {
			return 0;
		}
		s = FS_LoadedPakChecksums();
		p = FS_LoadedPakPureChecksums();
		for ( index = 0; index < wanted; index++ ) {
			s = strchr( s, ' ' ) ? strchr( s, ' ' ) + 1 : s + strlen( s );
			p = strchr( p, ' ' ) ? strchr( p, ' ' ) + 1 : p + strlen( p );
		}
		Com_sprintf( buffer, KX_SERVICE_TEXT, "%s.pk3 %08X %d", COM_SkipPath( n ), (unsigned)atoi( s ), atoi( p ) );
		return 0;
	}

	default:
		buffer[0] = '\0';
		return 1;
	}
}

static void KX_CDECL CL_Kx_Action( const char *name, const char *argument ) {
	if ( !name ) {
		return;
	}
	if ( !strcmp( name, "set_cl_kestrix" ) ) {
		Cvar_Set( "cl_kestrix", argument ? argument : "" );
	} else if ( !strcmp( name, "Cmd_Exec" ) ) {
		if ( argument && argument[0] ) {
			Cbuf_AddText( argument );
			Cbuf_AddText( "\n" );
		}
	} else {
		Com_DPrintf( "Kestrix: host action %s is not supported\n", name );
	}
}

static void KX_CDECL CL_Kx_Print( const char *text, int flag ) {
	const char *prefix = kx.record.console_prefix[0] ? kx.record.console_prefix : "Kestrix";
	(void)flag;
	// "[skipnotify]" keeps the line off the notify area, as the engine's own do
	Com_Printf( "%s: %s\n", prefix, text ? text : "" );
}

static void KX_CDECL CL_Kx_Send( int length, const void *data ) {
	kxPayload_t *slot;

	if ( !CL_Kx_OnServer() || length <= 0 || length > KX_MAX_PAYLOAD || !data ) {
		return;
	}
	if ( kx.outCount == KX_OUT_QUEUE ) {
		kx.outDropped++;
		return;
	}
	slot = &kx.out[( kx.outHead + kx.outCount ) % KX_OUT_QUEUE];
	slot->length = length;
	Com_Memcpy( slot->data, data, length );
	kx.outCount++;
}

static void KX_CDECL CL_Kx_SendTo( const char *address, int port, int length, const void *data ) {
	netadr_t to;

	if ( !address || !data || length <= 0 || length > KX_MAX_PAYLOAD || port <= 0 || port > 65535 ) {
		return;
	}
	if ( !NET_StringToAdr( address, &to, NA_UNSPEC ) ) {
		return;
	}
	to.port = BigShort( (short)port );
	NET_SendPacket( NS_CLIENT, length, data, to );
}

// The reader: rows of the rectangle at x, y (y down), the bottom row first,
// straight from the renderer's back buffer while the frame is finished.
static void KX_CDECL CL_Kx_ReadFrame( int x, int y, int width, int height, kx_word first, kx_word second,
	unsigned char *rgb ) {
	int frameHeight = cls.glconfig.vidHeight;
	double started, spent;
	(void)first;
	(void)second;

	if ( !rgb || width <= 0 || height <= 0 ) {
		return;
	}
	started = kx.stats ? CL_Kx_Microseconds() : 0;
	if ( !kx.frameReadable || !kxre || x < 0 || y < 0 ||
		x + width > cls.glconfig.vidWidth || y + height > frameHeight ||
		!kxre->ReadFinishedFrame( x, frameHeight - ( y + height ), width, height, rgb ) ) {
		Com_Memset( rgb, 0, (size_t)width * height * 3 );
	}
	if ( kx.stats ) {
		spent = CL_Kx_Microseconds() - started;
		kx.readThisFrame = qtrue;
		kx.statsReads++;
		if ( spent > kx.statsReadLongest ) {
			kx.statsReadLongest = spent;
		}
	}
}

// The hand-over: the renderer reads the finished frame back into a pixel
// buffer object, and the module takes the pixels a frame later, so that the
// frame does not wait for the read-back.
static int KX_CDECL CL_Kx_HandOverFrame( int x, int y, int width, int height, kx_word first, kx_word second,
	unsigned char *rgb ) {
	int frameHeight = cls.glconfig.vidHeight;
	int answer;
	double started, spent;
	(void)first;
	(void)second;

	if ( !kxre || width <= 0 || height <= 0 || x < 0 || y < 0 ||
		x + width > cls.glconfig.vidWidth || y + height > frameHeight ) {
		return KX_FRAME_REFUSED;
	}
	started = kx.stats ? CL_Kx_Microseconds() : 0;
	answer = kxre->HandOverFrame( x, frameHeight - ( y + height ), width, height, rgb );
	if ( answer < 0 ) {
		return KX_FRAME_REFUSED;
	}
	if ( kx.stats ) {
		spent = CL_Kx_Microseconds() - started;
		kx.readThisFrame = qtrue;
		kx.statsReads++;
		if ( answer > 0 ) {
			kx.statsHandedOver++;
		}
		if ( spent > kx.statsReadLongest ) {
			kx.statsReadLongest = spent;
		}
	}
	return answer > 0 ? KX_FRAME_READY : KX_FRAME_NOT_YET;
}

static kx_word KX_CDECL CL_Kx_Capture( int code, ... ) {
	switch ( code ) {
	case KX_CAP_READ_ROUTINE:
		return (kx_word)&CL_Kx_ReadFrame;
	case KX_CAP_WIDTH:
		return cls.glconfig.vidWidth;
	case KX_CAP_HEIGHT:
		return cls.glconfig.vidHeight;
	case KX_CAP_BEGIN:
		// only while the renderer holds the finished frame
		return kx.frameReadable && kxre ? 1 : 0;
	case KX_CAP_HANDOVER:
		return kxre && cl_kxHandOver->integer ? KX_CAP_HANDOVER_MAGIC : 0;
	case KX_CAP_HANDOVER_ROUTINE:
		return (kx_word)&CL_Kx_HandOverFrame;
	case KX_CAP_SECOND:
	default:
		return 0;
	}
}

/*
==============================================================
Engine side
==============================================================
*/

static void CL_Kx_Frames_Reset( double now );

static void CL_Kx_Frames_f( void ) {
	double now = CL_Kx_Microseconds();
	double seconds = ( now - kx.statsSince ) / 1000000.0;

	if ( !kx.stats ) {
		Com_Printf( "kxframes: frames are timed only with cl_kxFrameStats 1\n" );
	} else if ( kx.statsFrames > 0 && seconds > 0 ) {
		Com_Printf( "kxframes: %d frames in %.1f s, %.1f fps, client frame mean %.2f ms, longest %.2f ms; "
			"module call mean %.3f ms, longest %.3f ms (%s); "
			"%d frame reads, longest %.3f ms, longest frame with a read %.2f ms; %d handed over\n",
			kx.statsFrames, seconds, kx.statsFrames / seconds, kx.statsTotal / kx.statsFrames / 1000.0,
			kx.statsLongest / 1000.0, kx.statsModuleTotal / kx.statsFrames / 1000.0,
			kx.statsModuleLongest / 1000.0, CL_Kx_CpuText( kx.statsModuleCpuLongest ), kx.statsReads,
			kx.statsReadLongest / 1000.0, kx.statsReadFrameLongest / 1000.0, kx.statsHandedOver );
	} else {
		Com_Printf( "kxframes: no frames yet\n" );
	}
	CL_Kx_Frames_Reset( now );
}

static void CL_Kx_Frames_Reset( double now ) {
	kx.statsSince = now;
	kx.statsFrames = 0;
	kx.statsLongest = kx.statsTotal = 0;
	kx.statsModuleLongest = kx.statsModuleTotal = 0;
	kx.statsReadLongest = kx.statsModuleCpuLongest = kx.statsReadFrameLongest = 0;
	kx.statsReads = 0;
	kx.statsHandedOver = 0;
}

static void CL_Kx_Load( void ) {
	char path[MAX_OSPATH];
	const char *home = Cvar_VariableString( "fs_homepath" );

	if ( cl_kxModule->string[0] ) {
		Q_strncpyz( path, cl_kxModule->string, sizeof( path ) );
	} else {
		const char *binary = Sys_BinaryPath();
		Com_sprintf( path, sizeof( path ), "%s%c" "kxcl" DLL_EXT, binary[0] ? binary : ".", PATH_SEP );
	}
	if ( !Sys_DllExtension( path ) ) {
		Com_Printf( "Kestrix: refusing to load \"%s\": not a shared library name\n", path );
		return;
	}
	// a full path only: the loader's search path is never asked
	kx.library = Sys_LoadLibrary( path );
	if ( !kx.library ) {
		Com_Printf( "Kestrix: no module loaded from \"%s\" (%s); servers that require it will refuse this client\n",
			path, Sys_LibraryError() );
		return;
	}
	kx.ca = (kx_ca_fn)Sys_LoadFunction( kx.library, "ca" );
	kx.cb = (kx_cb_fn)Sys_LoadFunction( kx.library, "cb" );
	if ( !kx.ca || !kx.cb ) {
		Com_Printf( "Kestrix: \"%s\" does not export ca and cb; not used\n", path );
		Sys_UnloadLibrary( kx.library );
		kx.library = NULL;
		kx.ca = NULL;
		kx.cb = NULL;
		return;
	}

	kx.record.magic = KX_HOST_MAGIC;
	Com_sprintf( kx.record.home_dir, sizeof( kx.record.home_dir ), "%s%ckx", home, PATH_SEP );
	kx.record.host_action = CL_Kx_Action;
	kx.record.host_service = CL_Kx_Service;
	kx.record.host_print = CL_Kx_Print;
	kx.record.host_send = CL_Kx_Send;
	kx.record.host_send_to = CL_Kx_SendTo;
	kx.record.host_capture = CL_Kx_Capture;
	Com_Printf( "Kestrix: module %s, version %d, home %s\n", path,
		(int)kx.cb( &kx.record, KX_CB_VERSION, 0, 0, 0 ), kx.record.home_dir );
}

void CL_KxInit( void ) {
	cl_kxModule = Cvar_Get( "cl_kxModule", "", CVAR_INIT | CVAR_PROTECTED );
	Cvar_SetDescription( cl_kxModule, "Path of the Kestrix module (kxcl" DLL_EXT "); empty: the one beside the game" );
	cl_kestrix = Cvar_Get( "cl_kestrix", "1", CVAR_ARCHIVE | CVAR_PROTECTED );
	Cvar_SetDescription( cl_kestrix, "1: the Kestrix module is switched on" );
	// the userinfo tells servers that this client runs the module, and which version
	cl_kxUserinfo = Cvar_Get( "kxcl", "", CVAR_USERINFO | CVAR_ROM );
	cl_kxHandOver = Cvar_Get( "cl_kxHandOver", "1", CVAR_ARCHIVE );
	Cvar_SetDescription( cl_kxHandOver, "1: screenshots read the frame back a frame later, without stalling it" );
	cl_kxFrameStats = Cvar_Get( "cl_kxFrameStats", "0", 0 );
	Cvar_SetDescription( cl_kxFrameStats, "1: time the client's frames and the module's calls for kxframes (developers); 2: also print each call over 2 ms of processor time" );
	if ( !kx.commandsAdded ) {
		// the client's own commands are removed at shutdown, this one is not
		Cmd_AddCommand( "kxframes", CL_Kx_Frames_f );
		kx.commandsAdded = qtrue;
	}

	if ( !kx.library ) {
		CL_Kx_Load();
	}
	// the first connect already tells the server; each frame keeps it true
	if ( kx.cb && cl_kestrix->string[0] == '1' ) {
		Cvar_Set( "kxcl", va( "%d", KX_MODULE_VERSION ) );
	}
}

qboolean CL_KxLoaded( void ) {
	return kx.ca != NULL;
}

static void CL_Kx_RunModule( qboolean frameReadable ) {
	const char *failure;
	double started, spent, cpu;
	int now;

	kx.frameDue = qfalse;
	if ( !kx.ca ) {
		return;
	}
	kx.frameReadable = frameReadable;
	if ( kx.stats ) {
		started = CL_Kx_Microseconds();
		cpu = CL_Kx_ThreadCpu();
		failure = kx.ca( &kx.record, KX_CA_BUDGET_MS );
		cpu = CL_Kx_ThreadCpu() - cpu;
		spent = CL_Kx_Microseconds() - started;
		if ( cpu > kx.statsModuleCpuLongest ) {
			kx.statsModuleCpuLongest = cpu;
		}
		kx.statsModuleTotal += spent;
		if ( spent > kx.statsModuleLongest ) {
			kx.statsModuleLongest = spent;
		}
		// 2: each call over 2 ms of processor time as it happens, after the
		// lines the module printed in it (6 million cycles: 2 ms at 3 GHz)
		if ( cl_kxFrameStats->integer == 2 && kxCpuClock != KX_CPU_NONE &&
			cpu > ( kxCpuClock == KX_CPU_CYCLES ? 6000000.0 : 2000.0 ) ) {
			Com_Printf( "kxframes: a module call of %.3f ms (%s) at %d ms\n", spent / 1000.0,
				CL_Kx_CpuText( cpu ), Sys_Milliseconds() );
		}
	} else {
		failure = kx.ca( &kx.record, KX_CA_BUDGET_MS );
	}
	kx.frameReadable = qfalse;
	if ( failure && !kx.failureShown ) {
		Com_Printf( "Kestrix: %s\n", failure );
	}
	kx.failureShown = failure != NULL;

	if ( kx.record.new_module_ready != kx.newModuleShown ) {
		kx.newModuleShown = kx.record.new_module_ready;
		if ( kx.newModuleShown == 1 ) {
			Com_Printf( "Kestrix: a new client module waits in kxclnew.so; it is not loaded by this game\n" );
		}
	}

	// advertise while the module is switched on
	now = Sys_Milliseconds();
	if ( now - kx.lastActiveCheck >= 1000 || now < kx.lastActiveCheck ) {
		const char *version;
		kx.lastActiveCheck = now;
		version = kx.cb( &kx.record, KX_CB_IS_ACTIVE, 0, 0, 0 ) ? va( "%d", KX_MODULE_VERSION ) : "";
		if ( strcmp( cl_kxUserinfo->string, version ) ) {
			Cvar_Set( "kxcl", version );
		}
	}
}

void CL_KxFrameBegin( void ) {
	if ( kx.stats != ( cl_kxFrameStats->integer != 0 ) ) {
		// switched on or off: kxframes counts from here
		kx.stats = cl_kxFrameStats->integer != 0;
		CL_Kx_Frames_Reset( CL_Kx_Microseconds() );
	}
	if ( kx.stats ) {
		kx.frameStart = CL_Kx_Microseconds();
	}
	kx.frameDue = qtrue;
}

// The renderer calls this with the finished frame in the back buffer.
static void CL_Kx_FrameFinished( void ) {
	if ( kx.frameDue ) {
		CL_Kx_RunModule( qtrue );
	}
}

// The renderer was loaded (its GetRefKestrixAPI, NULL for none) or goes.
void CL_KxRendererLoaded( void *getRefKestrixAPI ) {
	static const refKestrixImport_t imports = { CL_Kx_FrameFinished };
	GetRefKestrixAPI_t getApi = (GetRefKestrixAPI_t)getRefKestrixAPI;

	kxre = getApi ? getApi( REF_KESTRIX_API_VERSION, &imports ) : NULL;
	if ( getApi && !kxre ) {
		Com_Printf( "Kestrix: the renderer does not speak this client's frame read-back\n" );
	}
}

void CL_KxFrameEnd( void ) {
	double spent;

	// nothing was drawn in this frame: the module still gets its call
	if ( kx.frameDue ) {
		CL_Kx_RunModule( qfalse );
	}
	if ( !kx.stats ) {
		return;
	}
	spent = CL_Kx_Microseconds() - kx.frameStart;
	kx.statsFrames++;
	kx.statsTotal += spent;
	if ( spent > kx.statsLongest ) {
		kx.statsLongest = spent;
	}
	if ( kx.readThisFrame && spent > kx.statsReadFrameLongest ) {
		kx.statsReadFrameLongest = spent;
	}
	kx.readThisFrame = qfalse;
}

// A console line for the module: its commands, settings and directives all
// begin with "kx_" (any case). True when the line was taken. The module is
// told whether the player typed it (the console, the command line at
// start-up): a line that the server's game code queued, a key binding or a
// configuration file executed may not change what the module trusts.
static const char *CL_Kx_LineStart( const char *text ) {
	if ( !text ) {
		return NULL;
	}
	while ( *text == ' ' || *text == '\t' || *text == '\\' || *text == '/' ) {
		text++;
	}
	return Q_stricmpn( text, "kx_", 3 ) ? NULL : text;
}

// True for a line of the module's, whether it is loaded or not: the console
// runs it as a command, never as chat (it may hold a password).
qboolean CL_KxModuleLine( const char *text ) {
	return CL_Kx_LineStart( text ) != NULL;
}

// One command of a typed line as the console may show it: the module masks
// a secret's value (cb 52), and its tables decide what is secret; with no
// module loaded every value of a "kx_" line is hidden. For the history the
// mask goes too, so that a recalled line brings back the name for a new
// value. True when something was hidden.
static qboolean CL_Kx_MaskCommand( char *command, int size, qboolean history ) {
	static const char mask[] = "********";
	char *line = (char *)CL_Kx_LineStart( command );
	int length;

	if ( !line ) {
		return qfalse;
	}
	if ( kx.cb ) {
		if ( !kx.cb( &kx.record, KX_CB_MASK_LINE, size - (int)( line - command ), (kx_word)line, 0 ) ) {
			return qfalse;
		}
	} else {
		char *value = line + strcspn( line, " \t" );

		if ( !value[strspn( value, " \t" )] ) {
			return qfalse;
		}
		*value = '\0';
		Q_strcat( command, size, va( " %s", mask ) );
	}
	length = strlen( command );
	if ( history && length >= (int)strlen( mask ) && !strcmp( command + length - strlen( mask ), mask ) ) {
		command[length - strlen( mask )] = '\0';
	}
	return qtrue;
}

// The line typed at the console as the echo and the history may keep it:
// each of its commands (split at the semicolons outside quotes, as the
// command buffer splits them) that is the module's, masked. True when
// something was hidden.
qboolean CL_KxMaskLine( char *line, int size, qboolean history ) {
	char shown[MAX_EDIT_LINE], command[MAX_EDIT_LINE];
	const char *from = line;
	qboolean masked = qfalse;

	shown[0] = '\0';
	while ( *from ) {
		qboolean quoted = qfalse;
		int n;

		for ( n = 0; from[n] && ( quoted || from[n] != ';' ); n++ ) {
			if ( from[n] == '"' ) {
				quoted = !quoted;
			}
		}
		Q_strncpyz( command, from, n + 1 < (int)sizeof( command ) ? n + 1 : (int)sizeof( command ) );
		if ( CL_Kx_MaskCommand( command, sizeof( command ), history ) ) {
			masked = qtrue;
		}
		Q_strcat( shown, sizeof( shown ), command );
		from += n;
		if ( *from == ';' ) {
			Q_strcat( shown, sizeof( shown ), ";" );
			from++;
		}
	}
	if ( masked ) {
		Q_strncpyz( line, shown, size );
	}
	return masked;
}

qboolean CL_KxConsoleLine( const char *text ) {
	const char *line = CL_Kx_LineStart( text );
	kx_word failed;

	if ( !line ) {
		return qfalse;
	}
	if ( !kx.cb ) {
		// taken all the same: it would go to the server as an unknown command
		Com_Printf( "Kestrix: no module is loaded; %s not run\n", Cmd_Argv( 0 ) );
		return qtrue;
	}
	// copied by the module's queue before cb returns
	failed = kx.cb( &kx.record, KX_CB_EVENT_CONSOLE, (kx_word)strlen( line ), (kx_word)line,
		Cmd_LineTyped() ? KX_LINE_TYPED : 0 );
	if ( failed ) {
		Com_Printf( "Kestrix: %s\n", (const char *)failed );
	}
	return qtrue;
}

// Tab on a "kx_" word: the module completes it in place or lists the
// names that begin with it. True when the field was the module's.
qboolean CL_KxCompleteField( field_t *field ) {
	char text[KX_SERVICE_TEXT];
	char *start = field->buffer;
	int keep;

	if ( !kx.cb ) {
		return qfalse;
	}
	while ( *start == '\\' || *start == '/' || *start == ' ' ) {
		start++;
	}
	if ( Q_stricmpn( start, "kx_", 3 ) || strchr( start, ' ' ) ) {
		return qfalse;
	}
	keep = start - field->buffer;
	Q_strncpyz( text, start, sizeof( text ) );
	kx.cb( &kx.record, KX_CB_COMPLETE, 0, (kx_word)text, 0 );
	text[sizeof( text ) - 1] = '\0';
	Q_strncpyz( start, text, sizeof( field->buffer ) - keep );
	field->cursor = strlen( field->buffer );
	return qtrue;
}

// Where the first svc_kestrix operation of the server message being parsed
// starts (a bit of its Huffman-coded stream), so that a demo leaves the
// module's bytes out: the server writes them last, before svc_EOF.
static int kx_demoCutSequence = -1;
static const byte *kx_demoCutData;	// the message's buffer: the client's own voip copy is another
static int kx_demoCutBit;

// The bits one operation byte takes in the message's fixed Huffman code.
static int CL_Kx_OpBits( int op ) {
	byte buffer[8];
	msg_t scratch;

	MSG_Init( &scratch, buffer, sizeof( buffer ) );
	MSG_WriteByte( &scratch, op );
	return scratch.bit;
}

// The message as a demo records it: cut where the module's operations
// start, closed with svc_EOF, so that a stock client plays it and the
// module's enciphered bytes stay out of the file.
msg_t *CL_KxDemoMessage( msg_t *msg ) {
	static byte kept[MAX_MSGLEN];
	static msg_t cut;
	int bit = kx_demoCutBit;

	if ( kx_demoCutSequence != clc.serverMessageSequence || kx_demoCutData != msg->data || bit <= 0 ||
		bit >= msg->cursize * 8 ) {
		return msg;
	}
	Com_Memcpy( kept, msg->data, ( bit + 7 ) >> 3 );
	if ( bit & 7 ) {
		kept[bit >> 3] &= ( 1 << ( bit & 7 ) ) - 1;
	}
	cut = *msg;
	cut.data = kept;
	cut.maxsize = sizeof( kept );
	cut.oob = qfalse;
	cut.bit = bit;
	MSG_WriteByte( &cut, svc_EOF );
	return &cut;
}

// The server's bytes for the module, from a svc_kestrix operation.
void CL_KxParseServerData( msg_t *msg ) {
	byte data[KX_MAX_PAYLOAD];
	int length;

	if ( kx_demoCutSequence != clc.serverMessageSequence || kx_demoCutData != msg->data ) {
		// the operation byte was read just now
		kx_demoCutSequence = clc.serverMessageSequence;
		kx_demoCutData = msg->data;
		kx_demoCutBit = msg->bit - CL_Kx_OpBits( svc_kestrix );
	}
	length = MSG_ReadShort( msg );

	if ( length <= 0 || length > KX_MAX_PAYLOAD ) {
		Com_Error( ERR_DROP, "CL_ParseServerMessage: bad Kestrix data length %d", length );
	}
	MSG_ReadData( msg, data, length );
	if ( msg->readcount > msg->cursize || !kx.cb || clc.demoplaying ) {
		return;
	}
	kx.cb( &kx.record, KX_CB_EVENT_PACKET, length, (kx_word)data, 0 );
}

// Datagrams for the module that do not come from the game server (the
// master servers answer the module at the client's port): "KX_" first.
qboolean CL_KxDatagram( netadr_t from, msg_t *msg ) {
	if ( !kx.cb || msg->cursize < 4 || memcmp( msg->data, "KX_", 3 ) ) {
		return qfalse;
	}
	if ( clc.state >= CA_CONNECTED && NET_CompareAdr( from, clc.netchan.remoteAddress ) ) {
		return qfalse;
	}
	kx.cb( &kx.record, KX_CB_EVENT_PACKET, msg->cursize, (kx_word)msg->data, 0 );
	return qtrue;
}

// The server speaks the extension: its serverinfo says "sv_kestrix 1". Not
// known before its gamestate.
static qboolean CL_Kx_ServerAgreed( void ) {
	const char *info = cl.gameState.stringData + cl.gameState.stringOffsets[CS_SERVERINFO];
	return clc.state >= CA_CONNECTED && !strcmp( Info_ValueForKey( info, "sv_kestrix" ), "1" );
}

// Writes the module's bytes waiting for the server into a client packet,
// for a server that speaks the extension only.
void CL_KxWritePacket( msg_t *buf ) {
	int written = 0;

	if ( !CL_Kx_ServerAgreed() ) {
		if ( clc.state >= CA_PRIMED ) {
			// a server without it would take clc_kestrix for a bad command
			kx.outHead = kx.outCount = 0;
		}
		return;
	}
	while ( kx.outCount > 0 ) {
		kxPayload_t *p = &kx.out[kx.outHead];
		if ( written > 0 && written + p->length > KX_PACKET_BYTES ) {
			break;
		}
		if ( buf->cursize + p->length + 64 >= buf->maxsize ) {
			break;
		}
		MSG_WriteByte( buf, clc_kestrix );
		MSG_WriteShort( buf, p->length );
		MSG_WriteData( buf, p->data, p->length );
		written += p->length;
		kx.outHead = ( kx.outHead + 1 ) % KX_OUT_QUEUE;
		kx.outCount--;
	}
	if ( kx.outDropped ) {
		Com_DPrintf( "Kestrix: %d packets for the server dropped, the queue was full\n", kx.outDropped );
		kx.outDropped = 0;
	}
}

// Leaving a server: what waited for it is not sent to the next one.
void CL_KxDisconnected( void ) {
	kx.outHead = kx.outCount = 0;
}
