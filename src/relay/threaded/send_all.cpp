/*
 * Each pass sends the unsent tail from data + sent, so a short return tells the caller the stream
 * stopped early.
 */
#include "relay/threaded/send_all.h"

#include "platform/net.h"

int SendAll(net::Socket socket, const char* data, int length) {
    int sent = 0;
    while (sent < length) {
        const int result = net::Send(socket, data + sent, length - sent);
        // Zero or negative ends the loop; sent keeps what earlier passes delivered, e.g. 60 of
        // 100.
        if (result <= 0) {
            break;
        }
        sent += result;
    }
    return sent;
}
