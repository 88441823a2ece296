/*
 * Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
 * spoof_connect PORT NAME COUNT [challenge]: sends COUNT "connect" packets
 * for NAME to the server on 127.0.0.1:PORT, as a forged sender would (no
 * challenge), or with "challenge" after asking the server for one, as a
 * client that is what it says would; then prints every answer that comes
 * within 2 s of the last, one a line ("reply: TEXT"), and their number.
 * Built against the engine's tree for its Huffman coder (connect packets
 * are compressed past their 12th byte; the coder cuts what comes out longer
 * than it went in, so the userinfo carries a key that compresses well, as a
 * client's long userinfo does).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qcommon/q_shared.h"
#include "qcommon/qcommon.h"

static int sock;
static struct sockaddr_in server;

static void send_bytes(const byte *data, int size) {
	if (sendto(sock, data, (size_t)size, 0, (struct sockaddr *)&server, sizeof(server)) != size) {
		perror("sendto");
		exit(2);
	}
}

/* One answer, or 0 bytes when none came within the time. */
static int receive(char *text, int size, int ms) {
	struct pollfd p = {sock, POLLIN, 0};
	ssize_t n;

	if (poll(&p, 1, ms) <= 0) return 0;
	n = recv(sock, text, (size_t)size - 1, 0);
	if (n < 4) return 0;
	text[n] = '\0';
	return (int)n;
}

int main(int argc, char **argv) {
	char answer[2048], userinfo[512], padding[201];
	byte data[1024];
	msg_t msg;
	int count, i, replies = 0, challenge = 0;

	if (argc < 4) {
		fprintf(stderr, "usage: spoof_connect PORT NAME COUNT [challenge]\n");
		return 2;
	}
	count = atoi(argv[3]);
	sock = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&server, 0, sizeof(server));
	server.sin_family = AF_INET;
	server.sin_port = htons((unsigned short)atoi(argv[1]));
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (argc > 4 && !strcmp(argv[4], "challenge")) {
		static const char ask[] = "\xff\xff\xff\xffgetchallenge 4242";
		send_bytes((const byte *)ask, (int)sizeof(ask) - 1);
		if (!receive(answer, sizeof(answer), 5000) || sscanf(answer + 4, "challengeResponse %d", &challenge) != 1) {
			fprintf(stderr, "spoof_connect: no challenge from the server\n");
			return 1;
		}
	}
	memset(padding, 'a', sizeof(padding) - 1);
	padding[sizeof(padding) - 1] = '\0';
	if (challenge) {
		snprintf(userinfo, sizeof(userinfo), "\"\\name\\%s\\protocol\\%d\\qport\\%d\\challenge\\%d\\pad\\%s\"", argv[2],
			PROTOCOL_VERSION, 4242, challenge, padding);
	} else {
		snprintf(userinfo, sizeof(userinfo), "\"\\name\\%s\\protocol\\%d\\qport\\%d\\pad\\%s\"", argv[2],
			PROTOCOL_VERSION, 4242, padding);
	}
	for (i = 0; i < count; i++) {
		memset(&msg, 0, sizeof(msg));
		msg.data = data;
		msg.maxsize = sizeof(data);
		msg.cursize = snprintf((char *)data, sizeof(data), "\xff\xff\xff\xff" "connect %s", userinfo);
		Huff_Compress(&msg, 12);
		send_bytes(msg.data, msg.cursize);
	}
	while (receive(answer, sizeof(answer), 2000)) {
		char *p;
		for (p = answer + 4; *p; p++) {
			if (*p == '\n') *p = ' ';
		}
		printf("reply: %s\n", answer + 4);
		replies++;
	}
	printf("replies: %d\n", replies);
	return 0;
}
