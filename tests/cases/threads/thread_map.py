# Prints the thread map of a state database, one pair a line, in the order
# the messages stand in their areas: origin, MSGID, Message-ID, area, number, address.
import sqlite3
import sys

try:
    db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
    rows = db.execute("SELECT origin, msgid, message_id, area, number, address FROM thread_map "
                      "ORDER BY area, number, origin").fetchall()
except sqlite3.Error as e:
    print("no thread map: %s" % e)
    sys.exit(0)
for origin, msgid, message_id, area, number, address in rows:
    kind = {1: "tossed", 2: "sent"}.get(origin, str(origin))
    print("%s MSGID: %s = %s in %s #%d %s" % (kind, msgid, message_id, area, number, address or "-"))
print("%d pairs" % len(rows))
