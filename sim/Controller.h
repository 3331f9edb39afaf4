#pragma once

// The simulated stand's controller: a libmodbus RTU slave on its own thread, serving the
// model's registers on the controller's side of the relay.

#include "Program.h"
#include "StandModel.h"

#include <modbus/modbus.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace StandSim {

struct Options;

class Controller {
public:
    // device: the pty the slave listens on. Fails when libmodbus cannot serve it.
    Controller(const Options& o, const std::string& device);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    void start();
    void stop();

    // Runs f on the model, brought to the time now, under the lock; then prints what happened.
    template <typename F> auto withModel(F f) {
        std::lock_guard lock(mutex_);
        model_->advance(now());
        auto result = f(*model_);
        for (const std::string& e : model_->takeEvents())
            say("%s", e.c_str());
        return result;
    }

private:
    void serve();
    void answer(const uint8_t* request, int length, StandModel& m);

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::unique_ptr<StandModel> model_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace StandSim
