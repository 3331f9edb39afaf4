#include "Controller.h"

#include "Options.h"

#include <StandRegisters.h>

#include <cerrno>

namespace StandSim {

Controller::Controller(const Options& o, const std::string& device) {
    mapping_ =
        modbus_mapping_new_start_address(0, 0, 0, 0, StandRegisters::CommandRegister, 1, 0, RegisterCount);
    if (!mapping_)
        fail("modbus_mapping_new: %s", modbus_strerror(errno));
    ModelOptions mo;
    mo.seed = o.seed;
    mo.axles = o.axles;
    mo.testSeconds = o.testSeconds;
    mo.firstOrder = o.firstOrder;
    mo.measureUnit = uint16_t(o.measureUnit);
    mo.braking = o.braking;
    model_ = std::make_unique<StandModel>(mo, mapping_->tab_input_registers);
    ctx_ = modbus_new_rtu(device.c_str(), o.baud, 'N', 8, 1);
    if (!ctx_)
        fail("modbus_new_rtu: %s", modbus_strerror(errno));
    modbus_set_slave(ctx_, o.address);
    if (modbus_connect(ctx_) != 0)
        fail("modbus_connect %s: %s", device.c_str(), modbus_strerror(errno));
    // Wake up now and then to see whether the program ends.
    modbus_set_indication_timeout(ctx_, 0, 200000);
}

Controller::~Controller() {
    stop();
    modbus_close(ctx_);
    modbus_free(ctx_);
    modbus_mapping_free(mapping_);
}

void Controller::start() {
    thread_ = std::thread([this] { serve(); });
}

void Controller::stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Controller::serve() {
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int length = modbus_receive(ctx_, request);
        if (length <= 0)
            continue; // time-out, another slave's request or a garbled one
        withModel([&](StandModel& m) {
            answer(request, length, m);
            return 0;
        });
    }
}

// Answers under the model's lock, so that the registers do not move while libmodbus copies
// them; tells the model the commands written and the reads answered.
void Controller::answer(const uint8_t* request, int length, StandModel& m) {
    modbus_reply(ctx_, request, length, mapping_);
    const uint8_t function = request[1];
    const uint16_t start = uint16_t(request[2] << 8 | request[3]);
    const uint16_t count = uint16_t(request[4] << 8 | request[5]);
    if (function == 0x10 && start == StandRegisters::CommandRegister && count >= 1)
        m.command(mapping_->tab_registers[StandRegisters::CommandRegister], now());
    else if (function == 0x04 && count >= 1 && count <= 125 && start + count <= RegisterCount)
        m.served(start, count, now());
}

} // namespace StandSim
