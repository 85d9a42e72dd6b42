qz-setup-signature 1
signer Ann Example
key YT8/CKXqqDD0yNsmFzFZPu+3aLLLDCyRmaltzt9BHbY=
fingerprint f72f-7ee4-c33a-a452
time 2026-12-14T22:29:33Z
record 838430be53ac2919876fd222addcb69e75421fadf71bb7cdfba6ff832556c907
signature QLEhVS6cYDl53COl3Gx72M3wcjemxq26sFjvFRQfT98O88g0agKfa3KTuCFXTw/ZieHWxhCqviENnYPzA0AGBQ==
