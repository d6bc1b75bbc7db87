#pragma once

#include "debug/memview_source.h"
#include "debug/monitor_window.h"

class hexedit;

// A HEXEDIT over the processor's address space. Reads and edits are the
// debugger's own accesses, which reach only memory with a buffer (RAM, BIOS,
// scratchpad); device registers show as unread. An edit makes the processor
// compile the code over the changed bytes again.
class memory_monitor : public monitor_window {
public:
    explicit memory_monitor(debugger& d);

    void refresh() override;
    void go_to(uint32_t address) override;

    class source : public memview_source {
    public:
        explicit source(memory_monitor& m) : monitor(m) {}
        uint32_t address_mask() override;
        uint32_t read32(uint32_t address) override;
        uint16_t read16(uint32_t address) override;
        uint8_t read8(uint32_t address) override;
        void write32(uint32_t address, uint32_t value) override;
        void write16(uint32_t address, uint16_t value) override;
        void write8(uint32_t address, uint8_t value) override;
        void cursor_moved(uint32_t address) override;
        bool readable(uint32_t address) override;

    private:
        void written(uint32_t address, uint32_t size);
        memory_monitor& monitor;
    };

    source data{*this};
    hexedit* edit;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
