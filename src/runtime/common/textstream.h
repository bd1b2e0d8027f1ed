// The program's text output: one stream for everything it writes, line ends
// as CR LF. On a terminal, text is written out before every key wait; when
// redirected, it goes out in blocks of 512 bytes and at the end.
#pragma once

#include <cstddef>
#include <string>

namespace rt {

// Appends text to out with each line end as CR LF.
void appendcrlf(std::string& out, const char* text, std::size_t size);

class textstream {
public:
    explicit textstream(int stream);
    textstream(const textstream&) = delete;
    textstream& operator=(const textstream&) = delete;

    void write(const char* text, std::size_t size);
    // Writes everything, whether held or not.
    void flush();
    // While held, full blocks wait too; let go, they are written at once.
    void hold(bool on);
    // Called before waiting for a key, and before writing anything else to
    // the terminal that shows the text.
    void settle();

    bool console() const { return onconsole; }
    // The line is open: the last text written did not end in a line end.
    bool midline() const { return openline; }
    // 0, or the errno of the first write that failed.
    int error() const { return firsterror; }

private:
    void flushblocks();
    // The first size bytes of the buffer.
    void writeout(std::size_t size);

    int fd;
    bool onconsole;
    bool openline = false;
    bool held = false;
    int firsterror = 0;
    std::string buffer;
};

}  // namespace rt
