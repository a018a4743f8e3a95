#!/usr/bin/python3
# The page's Home Assistant YAML, read as its Modbus integration reads it (holding registers,
# int16, count 1, scale and precision; a switch writes command_on 1 / command_off 0 to a holding
# register and `verify:` reads that address back), carried out with pymodbus's client, the one the
# integration stands on. PORT PAGE; the page's host and port are replaced by 127.0.0.1:PORT.
import struct
import sys

import yaml
from pymodbus.client import ModbusTcpClient

port, page = int(sys.argv[1]), sys.argv[2]
text = open(page, encoding="utf-8").read()
block = text.split("```yaml\n", 1)[1].split("```", 1)[0]
hub = yaml.safe_load(block)["modbus"][0]
client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
if not client.connect():
    sys.exit("cannot connect")

for sensor in hub.get("sensors", []):
    answer = client.read_holding_registers(sensor["address"], 1, slave=sensor.get("slave", 0))
    if answer.isError():
        print("sensor %s: unavailable (exception %d)" % (sensor["name"], answer.exception_code))
        continue
    (value,) = struct.unpack(">h", struct.pack(">H", answer.registers[0]))
    value = value * sensor.get("scale", 1) + sensor.get("offset", 0)
    print("sensor %s: %.*f %s" % (sensor["name"], sensor.get("precision", 0), value,
                                  sensor.get("unit_of_measurement", "")))

for switch in hub.get("switches", []):
    slave = switch.get("slave", 0)
    for state, command in (("on", switch.get("command_on", 1)), ("off", switch.get("command_off", 0))):
        written = client.write_register(switch["address"], command, slave=slave)
        if written.isError():
            print("switch %s %s: exception %d" % (switch["name"], state, written.exception_code))
            continue
        if "verify" in switch:
            verify = switch["verify"] or {}
            read = client.read_holding_registers(verify.get("address", switch["address"]), 1,
                                                 slave=slave)
            shown = "exception %d" % read.exception_code if read.isError() else (
                "on" if read.registers[0] == verify.get("state_on", switch.get("command_on", 1))
                else "off")
            print("switch %s %s: verified %s" % (switch["name"], state, shown))
client.close()
