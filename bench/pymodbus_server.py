#!/usr/bin/python3
# pymodbus's asyncio server on 127.0.0.1:PORT, the map the benchmark reads, no module behind it:
# the peer that quenlo-modbus's cached reads are held against.
import asyncio, sys
from pymodbus.server import StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
port = int(sys.argv[1])
block = ModbusSequentialDataBlock(0, [0xFDF3, 1] + [0] * 8)
store = ModbusSlaveContext(ir=block, hr=block)
context = ModbusServerContext(slaves=store, single=True)
print("listening on %d" % port, flush=True)
asyncio.run(StartAsyncTcpServer(context=context, address=("127.0.0.1", port)))
