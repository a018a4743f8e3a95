#!/usr/bin/python3
# pymodbus's client against the gateway: PORT, then one line per answer for the test to compare.
import struct
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest

port = int(sys.argv[1])
client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
if not client.connect():
    sys.exit("cannot connect")


def shown(answer, words):
    if answer.isError():
        return "exception %d" % answer.exception_code
    return words(answer)


def signed(word):
    return word - 0x10000 if word >= 0x8000 else word


print("holding 0:", shown(client.read_holding_registers(0, 1, slave=1),
                          lambda a: "%.2f" % (signed(a.registers[0]) / 100)))
print("input 2-3:", shown(client.read_input_registers(2, 2, slave=1),
                          lambda a: "%.2f" % struct.unpack(">f", struct.pack(">HH", *a.registers))[0]))
print("input 10:", shown(client.read_input_registers(10, 1, slave=1), lambda a: a.registers))
print("write coil 0:", shown(client.write_coil(0, True, slave=1), lambda a: "done"))
print("coil 0:", shown(client.read_coils(0, 1, slave=1), lambda a: a.bits[0]))
print("write register 1:", shown(client.write_register(1, 0, slave=1), lambda a: "done"))
print("holding 1:", shown(client.read_holding_registers(1, 1, slave=1), lambda a: a.registers))
print("write register 1 = 7:", shown(client.write_register(1, 7, slave=1), lambda a: "done"))
print("unit 9:", shown(client.read_input_registers(0, 1, slave=9), lambda a: a.registers))
identification = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=1))
print("identification:", shown(identification,
                               lambda a: " ".join(a.information[i].decode() for i in sorted(a.information))))
client.close()
