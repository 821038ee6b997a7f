/*
 * Opens and closes the one connection to a set of dosing units and decides the result code a call
 * gets before it reaches a unit. Opening validates the configuration, replaces the injected
 * results, rebuilds the units if needed, then brings up the link they share and issues a handle.
 * Later calls pass that handle to check.
 */
#include "sim/pump_system.h"

#include "sim/errors.h"

#include <limits>

namespace kvlsim {

int32_t PumpSystem::open(int32_t mode, uint32_t& handle, const char* configPath)
{
    handle = 0;
    if (mode != 1)
        return kErrOpenMode;
    if (open_)
        return kErrAlreadyOpen;
    ConfigResult config;
    if (configPath)
        config = loadConfigFile(configPath);
    else
        config.config = SystemConfig::defaults();
    return open(mode, handle, config);
}

int32_t PumpSystem::open(int32_t mode, uint32_t& handle, const ConfigResult& config)
{
    handle = 0;
    if (mode != 1)
        return kErrOpenMode;
    if (open_)
        return kErrAlreadyOpen;
    if (config.code != kOk) {
        configError_ = config.message;
        return config.code;
    }
    configError_.clear();
    injections_.clear();
    for (const Injection& inj : config.config.injections)
        injections_[{inj.function, inj.unit}] = inj.code;
    // Tested before units and link are touched, so an injected failure to open leaves both as they
    // were.
    if (int32_t r = injected(kvl::Fn::KVL_OpenDevice, kNoUnit))
        return r;
    const double t = clock_.now();
    for (DosingUnit& u : units_)  // what happened while no one was connected, before the link is back
        u.settleNow();
    // built_ forces the first build even when the configured list is as empty as the initial
    // makeUp_.
    if (!built_ || makeUp_ != config.config.units) {
        units_.clear();
        for (const UnitConfig& u : config.config.units)
            units_.emplace_back(u, clock_, &link_);
        makeUp_ = config.config.units;
        built_ = true;
    }
    link_.open = true;
    link_.lostAt = config.config.linkLostAfterMs ? t + config.config.linkLostAfterMs / 1000.0
                                                 : std::numeric_limits<double>::infinity();
    open_ = true;
    // Each open gets a new number, so a handle from before a close no longer matches; 0 is skipped
    // on wrap-around because it means no connection.
    handle_ = ++lastHandle_;
    if (handle_ == 0)
        handle_ = ++lastHandle_;
    handle = handle_;
    return kOk;
}

int32_t PumpSystem::close(uint32_t handle)
{
    // Closing a lost connection succeeds: there is nothing left to close but our end.
    if (int32_t r = check(kvl::Fn::KVL_CloseDevice, handle); r != kOk && r != kErrLinkLost)
        return r;
    // The units stay, with their state, for the next open.
    link_.open = false;
    open_ = false;
    handle_ = 0;
    return kOk;
}

int32_t PumpSystem::check(kvl::Fn function, uint32_t handle, int32_t unit) const
{
    // The order decides which error wins: handle, lost link, unit index, then injection. A lost
    // link therefore hides an injected result.
    if (!open_ || handle == 0 || handle != handle_)
        return kErrInvalidHandle;
    if (link_.lostAt != std::numeric_limits<double>::infinity() && clock_.now() >= link_.lostAt)
        return kErrLinkLost;  // (the clock is read only while a loss is due: it costs a system call)
    if (unit != kNoUnit && (unit < 0 || unit >= unitCount()))
        return kErrUnitIndex;
    return injected(function, unit);
}

int32_t PumpSystem::injected(kvl::Fn function, int32_t unit) const
{
    if (injections_.empty())
        return kOk;
    // An entry for the exact unit beats the one for -1: with 5 for unit 2 and 7 for -1, unit 2
    // gets 5 and unit 0 gets 7.
    if (unit != kNoUnit) {
        if (auto it = injections_.find({function, unit}); it != injections_.end())
            return it->second;
    }
    if (auto it = injections_.find({function, -1}); it != injections_.end())
        return it->second;
    return kOk;
}

int32_t PumpSystem::stopAll()
{
    for (DosingUnit& u : units_)
        u.quickStopMotion();
    return kOk;
}

std::string PumpSystem::errorText(int32_t code) const
{
    // The stored message lasts until an open gets a valid configuration; without one the general
    // text is used.
    if ((code == kErrConfigOpen || code == kErrConfigSyntax) && !configError_.empty())
        return configError_;
    return kvlsim::errorText(code);
}

}  // namespace kvlsim
