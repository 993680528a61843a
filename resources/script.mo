# script.mo - the dialogue with the operator's SMS centre, run once per SMS
# after the modem has answered CONNECT and raised carrier.
#
# Lines:  send "text"            writes the text to the modem
#         recv SECONDS "text"    waits until the modem's output contains the
#                                text (letter case ignored); the SMS fails
#                                when it does not come in time
#         recv SECONDS           a pause; the modem's output is logged
#         # ...                  a comment; blank lines are ignored too
# In quoted text \r is a carriage return and \n a line feed; $PhoneNr is the
# phone number of the configuration and $Text the SMS text (its line breaks
# and control characters arrive as spaces). A quoted text holds at most 99
# characters before the variables are filled in.
#
# This dialogue is the plain-text ("manual") entry many paging and SMS
# centres offer on their modem lines. Change the prompts below to the ones
# your operator's centre sends.

# Wake the centre up and wait for its log-in prompt.
send "\r"
recv 15 "ID="

# Manual entry, then the recipient and the message, each ending with CR.
send "M\r"
recv 10 "ID?"
send "$PhoneNr\r"
recv 10 "Message?"
send "$Text\r"

# The centre confirms the message. From here on the SMS is delivered, so
# nothing below waits for a text: a wait that failed would fail the SMS, and
# the next check would send it a second time. A centre that asks for
# another message gets "N"; one that has hung up already does no harm.
recv 30 "accepted"
recv 5
send "N\r"
recv 3

# Hang up in order: the escape to command mode between two pauses, then the
# hang-up command. Closing the port would end the call as well.
send "+++"
recv 3
send "ATH0\r"
recv 2
