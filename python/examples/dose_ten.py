# Doses 0.5 ml ten times from dosing unit 0 and prints the level after each dose.
import kolvane

with kolvane.connect() as pump:
    unit = pump.units[0]
    unit.set_operational()              # a drive powers up disabled and uncalibrated:
    unit.calibrate()                    # switch it on, let it find its zero,
    unit.wait_until_calibrated(timeout=120)
    unit.refill(unit.flow_max)          # and fill the syringe
    unit.wait_until_finished(timeout=120)
    print(f"start:   {unit.level:.4f} {unit.volume_unit}")
    for n in range(1, 11):
        unit.dose(0.5, 50)              # 0.5 ml at 50 ml/min
        unit.wait_until_finished(timeout=10)
        print(f"dose {n:2}: {unit.level:.4f} {unit.volume_unit}")
