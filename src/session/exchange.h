// A task that talks with the server over the line: the dialogue from the greeting to the listing,
// or a download. Each command it sends is noted as its own, and the connection hands it the bytes
// of the replies to those commands.
#pragma once

#include <string_view>

class Exchange {
public:
    virtual ~Exchange() = default;
    // The next bytes of the line that belong to this exchange, in the order they came.
    virtual void read(std::string_view bytes) = 0;
    // A read of the socket has been handed out whole: what it completed is acted on now, so that
    // a step sees every byte that came with the reply it acts on.
    virtual void readEnd() {}
};
